// The services the host runs and the few host routines the admin service and
// the scheduler call, registered by the host at its start: both reach them
// here without depending on the host. Until the host registers, the list is
// empty and each routine reports failure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/serviceconfig.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/sessioncore.h"

struct RegisteredService {
    std::string name;  // its record in service.cfg
    std::string label; // its name in log lines
    RunningFlag flag;
    std::function<bool(ServiceSettings&)> start;
    std::function<bool()> stop;
    // Its counters, started again from 0 with reset; empty when it keeps none.
    std::function<ServiceStatistics(bool reset)> statistics;
    // The nightly reset starts its counters again.
    bool resetNightly = false;
};

// Adds the service, or replaces the one of the same name.
void RegisterService(RegisteredService service);
// In registration order.
std::vector<RegisteredService> RegisteredServices();
// By name, case-insensitive.
std::optional<RegisteredService> FindRegisteredService(const std::string& name);
// Starts the counters of every service that asks for it again from 0.
void ResetNightlyStatistics();

struct HostRoutines {
    // Stops the directory server and its check for a backup or restore, and
    // brings them back as they were.
    std::function<void()> suspendDirectory;
    std::function<void()> resumeDirectory;
    // Makes the chosen server certificate that of every TLS listener.
    std::function<bool()> applyServerCertificate;
    // The dial-up entry names joined by ";".
    std::function<std::string()> dialUpEntries;
};
void SetHostRoutines(HostRoutines routines);

void SuspendDirectoryServer();
void ResumeDirectoryServer();
bool ApplyServerCertificateToListeners();
std::string ListDialUpEntries();
