// The services the host knows, in start order.
#include "server/ftp/ftpsession.h"
#include "server/host/cleanstop.h"
#include "server/host/ldapserver.h"
#include "server/host/listeners.h"
#include "server/imap/imapsession.h"
#include "server/pop3/pop3session.h"
#include "server/queue/pass/queueprocess.h"
#include "server/scheduler/dialupguard.h"
#include "server/scheduler/scheduler.h"
#include "server/sms/vexoqueuethread.h"
#include "server/sms/vexosession.h"
#include "server/smtp/smtpsession.h"

#include "server/adminsvc/adminconnection.h"
#include "server/adminsvc/adminserver.h"
#include "server/foundation/serviceregistry.h"
#include "server/host/dialup.h"
#include "server/host/hostsettings.h"
#include "server/host/webserver.h"

const std::vector<ListenerSpec>& ListenerTable() {
    static const std::vector<ListenerSpec> table = {
        {"admin",
         "ADMIN",
         6000,
         300,
         true,
         10,
         RunningFlag::Admin,
         &AdminSessionThreads,
         &AdminLog,
         [] { return static_cast<CServiceSession*>(&AdminListener()); },
         {}},
        {"smtp", "SMTP", 25, 300, false, 64, RunningFlag::Smtp, &SmtpSessionThreads, &SmtpLog,
         []() -> CServiceSession* { return &SmtpListener(); }, ApplySmtpSettings},
        {"smtpssl", "Secure SMTP", 465, 300, true, 64, RunningFlag::SecureSmtp, &SecureSmtpSessionThreads,
         &SmtpSslLog, []() -> CServiceSession* { return &SecureSmtpListener(); }, ApplySmtpSettings},
        {"pop3", "POP3", 110, 300, false, 64, RunningFlag::Pop3, &Pop3SessionThreads, &Pop3Log,
         [] { return static_cast<CServiceSession*>(&Pop3Listener()); }, ApplyPop3Settings},
        {"pop3ssl",
         "Secure POP3",
         995,
         300,
         true,
         64,
         RunningFlag::SecurePop3,
         &SecurePop3SessionThreads,
         &Pop3SslLog,
         [] { return static_cast<CServiceSession*>(&SecurePop3Listener()); },
         {}},
        {"imap4",
         "IMAP4",
         143,
         1800,
         false,
         64,
         RunningFlag::Imap,
         &ImapSessionThreads,
         &ImapLog,
         [] { return static_cast<CServiceSession*>(&ImapListener()); },
         ApplyImapSettings},
        {"imap4ssl",
         "Secure IMAP4",
         993,
         1800,
         true,
         64,
         RunningFlag::SecureImap,
         &SecureImapSessionThreads,
         &ImapSslLog,
         [] { return static_cast<CServiceSession*>(&SecureImapListener()); },
         ApplyImapSettings},
        {"ftp", "FTP", 6021, 1800, false, 64, RunningFlag::Ftp, &FtpSessionThreads, &FtpLog,
         []() -> CServiceSession* { return &FtpListener(); }, ApplyFtpSettings},
        {"ftpssl",
         "Secure FTP",
         6990,
         1800,
         true,
         64,
         RunningFlag::SecureFtp,
         &FtpSessionThreads,
         &FtpSslLog,
         []() -> CServiceSession* { return &SecureFtpListener(); },
         ApplyFtpSettings},
        {"vexo",
         "VEXO",
         6060,
         300,
         false,
         10,
         RunningFlag::Vexo,
         &VexoSessionThreads,
         &VexoLog,
         []() -> CServiceSession* { return &VexoListener(); },
         ApplyVexoSettings,
         true},
    };
    return table;
}

const WorkerSpec& VexoQueueWorker() {
    static const WorkerSpec spec{RunningFlag::VexoQueue, VexoQueueThread, {}, DefaultStopTimeout};
    return spec;
}

namespace {
// After an unclean stop the queue process's start-up looks for messages a
// crash cut off and counts the usage again, once the deliveries the queue
// recorded are in place.
void RunQueueProcess(const CStopToken& stop) {
    QueueStartup startup;
    startup.afterUncleanStop = StartupChecksOwed();
    if (startup.afterUncleanStop)
        startup.afterRecovery = RecountAllUsage;
    startup.done = StartupChecksDone;
    QueueThread(stop, startup);
}
} // namespace

const WorkerSpec& QueueWorker() {
    // Its start-up ends at a stop between two messages (or mailboxes).
    static const WorkerSpec spec{RunningFlag::QueueProcess, RunQueueProcess, {}, DefaultStopTimeout};
    return spec;
}

const WorkerSpec& SchedulerWorker() {
    static const WorkerSpec spec{RunningFlag::Scheduler, SchedulerThread, HangUpDialUpConnection,
                                 DefaultStopTimeout};
    return spec;
}

const WorkerSpec& LdapCheckWorker() {
    static const WorkerSpec spec{RunningFlag::LdapCheckDaemon, LdapCheckThread, {}, DefaultStopTimeout};
    return spec;
}

namespace {

RegisteredService ListenerService(const ListenerSpec& spec) {
    RegisteredService service{spec.record,
                              spec.label,
                              spec.flag,
                              [&spec](ServiceSettings& s) { return CreateListener(spec, s); },
                              [&spec] { return CloseListener(spec); },
                              [&spec](bool reset) {
                                  CServiceSession* listener = spec.listener();
                                  return listener ? listener->CopyStatistics(reset) : ServiceStatistics{};
                              }};
    // FTP and VEXO keep their counters over night.
    service.resetNightly = spec.flag != RunningFlag::Ftp && spec.flag != RunningFlag::SecureFtp &&
                           spec.flag != RunningFlag::Vexo;
    if (spec.flag == RunningFlag::Admin)
        service.statistics = [](bool reset) {
            AdminCounters counters = CopyAdminCounters(reset);
            ServiceStatistics s;
            s.connecttotal = counters.connections;
            s.failconnecttotal = counters.refused;
            s.failauthtotal = counters.loginFailures;
            return s;
        };
    return service;
}

} // namespace

const std::vector<RegisteredService>& HostServices() {
    static const std::vector<RegisteredService> services = [] {
        std::vector<RegisteredService> list;
        for (const ListenerSpec& spec : ListenerTable())
            if (spec.flag != RunningFlag::Vexo)
                list.push_back(ListenerService(spec));
        list.push_back({"http", "HTTP", RunningFlag::Http,
                        [](ServiceSettings& s) { return StartHttpServer(s); }, StopHttpServer});
        list.push_back({"httpssl", "Secure HTTP", RunningFlag::SecureHttp,
                        [](ServiceSettings& s) { return StartSecureHttpServer(s); }, StopSecureHttpServer});
        list.push_back({"ldap", "LDAP", RunningFlag::LdapServer, StartLdapServer, StopLdapServer});
        list.push_back(ListenerService(*FindListener("vexo")));
        return list;
    }();
    return services;
}

void RegisterHostServices() {
    for (const RegisteredService& service : HostServices())
        RegisterService(service);
    SetHostRoutines({[] { SuspendLdapServices(); }, [] { ResumeLdapServices(); }, ApplyServerCertificate,
                     ListRasEntries});
    SetDialUpLayer(MakeCommandDialUp());
}
