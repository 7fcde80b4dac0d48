// Start and stop of each service's listener and of the background workers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/serviceconfig.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/serviceregistry.h"
#include "server/foundation/sessioncore.h"

// One listener of the table: its service.cfg record, the label of its log
// lines, its defaults and its process-wide listening object.
struct ListenerSpec {
    const char* record;
    const char* label;
    int defaultPort;
    int defaultTimeout;
    bool tls;
    int backlog;
    RunningFlag flag;
    CThreadList* sessions;
    CLogFile* log;
    // The service's listening object; null while the service is not built.
    std::function<CServiceSession*()> listener;
    // Hands the service its settings before it listens; may be empty.
    std::function<bool()> applySettings;
    // A service without TLS listens on loopback unless an address is set.
    bool loopbackByDefault = false;
};

// The listeners in start order: admin, SMTP, secure SMTP, POP3, secure POP3,
// IMAP4, secure IMAP4, FTP, secure FTP, then VEXO.
const std::vector<ListenerSpec>& ListenerTable();
const ListenerSpec* FindListener(const std::string& record);

// True when the listener now runs. A port or time-out of 0 is replaced in
// the record by the listener's default.
bool CreateListener(const ListenerSpec& spec, ServiceSettings& settings);
// False when the listener was not running.
bool CloseListener(const ListenerSpec& spec);

// Background workers: a thread procedure started and stopped by flag.
struct WorkerSpec {
    RunningFlag flag;
    std::function<void(const CStopToken&)> procedure; // empty while not built
    std::function<void()> beforeStop;                 // may be empty
    // How long a stop waits for the procedure to return.
    std::chrono::milliseconds stopTimeout;
};
bool StartWorker(const WorkerSpec& spec);
// False when the worker did not end within the stop's time-out.
bool StopWorker(const WorkerSpec& spec);
// Asks the worker to stop without waiting for it (StopWorker then waits).
void RequestWorkerStop(const WorkerSpec& spec);
// Accept threads and workers that a stop gave up waiting for: they still run.
size_t ThreadsLeftRunningByStops();

// The workers of the table, each empty while its subsystem is not built.
const WorkerSpec& VexoQueueWorker();
const WorkerSpec& QueueWorker();
const WorkerSpec& SchedulerWorker();
const WorkerSpec& LdapCheckWorker();

// Every service in start order: the listeners, the web and directory
// servers, and VEXO last.
const std::vector<RegisteredService>& HostServices();
// Registers the services, the host's routines and the scheduler's dial-up
// layer, so that the admin service and the scheduler reach them.
void RegisterHostServices();
