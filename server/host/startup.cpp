#include "server/host/startup.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/accounts/domainconfig.h"
#include "common/accounts/ntlm.h"
#include "common/branding.h"
#include "common/configfile.h"
#include "common/digests.h"
#include "common/folders.h"
#include "common/netinfo.h"
#include "common/processsettings.h"
#include "common/registry.h"
#include "common/serviceconfig.h"
#include "common/sslcertmanager.h"
#include "platform/rasdial.h"
#include "server/addressbook/accountentries.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/host/configupgrade.h"
#include "server/host/hostsettings.h"
#include "server/host/cleanstop.h"
#include "server/host/housekeeping.h"
#include "server/host/ldapserver.h"
#include "server/host/listeners.h"
#include "server/host/webmail.h"
#include "server/host/webserver.h"
#include "server/outside/outsideconfig.h"
#include "server/queue/content/virusscanner.h"
#include "server/queue/pass/deliverypool.h"
#include "server/queue/pass/passhooks.h"
#include "server/queue/pass/queuesettings.h"
#include "server/queue/store/queuefiles.h"
#include "server/scheduler/scheduler.h"
#include "server/scheduler/schedulerhooks.h"
#include "server/scheduler/syspop3collect.h"
#include "server/scheduler/userpop3collect.h"
#include "server/sms/vexosession.h"

namespace {

void Log(const std::string& line) {
    WriteLog(SystemLog, "%s", line.c_str());
}

void LogAndReport(const std::string& line) {
    Log(line);
    ReportErrorEvent("%s", line.c_str());
}

RasModule RasLibrary = nullptr;

// A line for the administrator at the console, kept in the system log too.
void Announce(const std::string& line) {
    Log(line);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

enum class StartOutcome { NotStarted, Started, Unavailable };

// unavailable: the service cannot run here; it is not started even when its
// record asks for it.
StartOutcome StartOne(CServiceConfig& config, const char* record, const char* label,
                      const std::function<bool(ServiceSettings&)>& start, bool unavailable,
                      ServiceSettings& settings) {
    if (!config.GetService(record, settings)) {
        LogAndReport(std::string("Get ") + label + " server setup info failure.");
        settings = ServiceSettings{};
    }
    if (settings.autorun != 1) {
        std::string line = std::string(label) + " server must manual start!";
        if (std::string(record) == "admin")
            LogAndReport(line);
        else
            Log(line);
        return StartOutcome::NotStarted;
    }
    if (unavailable)
        return StartOutcome::Unavailable;
    char line[200];
    if (start(settings)) {
        std::snprintf(line, sizeof line, "%s server (Port: %lu) start success.", label,
                      static_cast<unsigned long>(settings.port));
        Log(line);
        return StartOutcome::Started;
    }
    std::snprintf(line, sizeof line, "%s server (Port: %lu) start failure.", label,
                  static_cast<unsigned long>(settings.port));
    LogAndReport(line);
    return StartOutcome::NotStarted;
}

// Where the started services listen, and the certificate's fingerprint in the
// form openssl prints, so that a client's certificate question can be checked.
void AnnounceListeningServices(const std::vector<std::pair<std::string, ServiceSettings>>& listening) {
    for (const auto& [label, settings] : listening)
        Announce(label + " server listens on " + settings.bindip + ", port " + std::to_string(settings.port) +
                 ".");
    const std::filesystem::path certificate = GetServerNames().serverCertificateFile;
    const std::string fingerprint = PemCertificateFingerprint(ReadFileText(certificate));
    if (!fingerprint.empty())
        Announce("SHA-256 fingerprint of the server certificate " + certificate.string() + ": " +
                 FingerprintText(fingerprint));
    Announce(ServerBranding().systemname + " is running.");
}

void StartWorkerLogged(const WorkerSpec& worker, const char* name) {
    Log(std::string(name) + (StartWorker(worker) ? " start success." : " start failure."));
}

// False when the worker did not end in time.
bool StopWorkerLogged(const WorkerSpec& worker, const char* name, bool running, bool quiet) {
    if (!running)
        return true;
    bool ok = StopWorker(worker);
    if (!quiet)
        Log(std::string(name) + (ok ? " stop success." : " stop failure."));
    return ok;
}

// A stop's time line, from its start: virus scans still running are ended
// at 8 seconds, deliveries held up by slow receivers are cut at 10, and
// every thread has ended by 12.5, or the stop is no clean one; the syncs and
// the exit fit in what is left of 15 seconds.
using StopClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds ScanCutOff{8000};
constexpr std::chrono::milliseconds DeliveryCutOff{10000};
constexpr std::chrono::milliseconds DeliveriesEnd{11500};
constexpr std::chrono::milliseconds ThreadsEnd{12500};
StopClock::time_point StopBegan;

// Threads of the stop that did not end in time.
size_t StopLeftThreads = 0;
// A stop of this run logged a failure.
bool StopFailed = false;

void StopServices(bool includeAdmin, bool quiet) {
    StopBegan = StopClock::now();
    // No delivery starts once the stop begins: what sessions still store
    // meanwhile waits in the queue for the next start.
    CloseDeliveries();
    // A scan that hangs would hold its delivery, and its scanner outlive us.
    StopVirusScans(StopBegan + ScanCutOff);
    RunningFlags flags = CopyRunningFlags();
    auto was = [&](RunningFlag f) { return flags[static_cast<size_t>(f)]; };
    // The queues wind down while the listeners close.
    for (const WorkerSpec* worker : {&VexoQueueWorker(), &QueueWorker()})
        if (was(worker->flag))
            RequestWorkerStop(*worker);
    if (!quiet)
        Log("******** Stop Service ********");
    if (was(RunningFlag::LdapCheckDaemon)) {
        bool ok = StopLdapCheckDaemon();
        if (!quiet)
            Log(ok ? "Check Ldap Daemon stop success." : "Check Ldap Daemon stop failure.");
        if (!ok)
            StopFailed = true;
    }
    auto report = [&](const char* label, bool ok) {
        if (!ok)
            StopFailed = true;
        if (quiet)
            return;
        if (ok)
            Log(std::string(label) + " server stop success.");
        else
            LogAndReport(std::string(label) + " server stop failure.");
    };
    for (const RegisteredService& service : HostServices())
        if (was(service.flag) && (includeAdmin || service.flag != RunningFlag::Admin))
            report(service.label.c_str(), service.stop());
    const std::pair<const WorkerSpec*, const char*> workers[] = {{&VexoQueueWorker(), "VEXO Queue process"},
                                                                 {&QueueWorker(), "Queue process"},
                                                                 {&SchedulerWorker(), "Scheduler process"}};
    for (const auto& [worker, name] : workers)
        if (!StopWorkerLogged(*worker, name, was(worker->flag), quiet))
            StopFailed = true;
    // The deliveries under way finish and record their results.
    if (size_t left = StopDeliveries(StopBegan + DeliveryCutOff, StopBegan + DeliveriesEnd); left != 0) {
        StopLeftThreads += left;
        StopFailed = true;
        char line[160];
        std::snprintf(line, sizeof line,
                      "Deliveries still running %.1f seconds after the stop began: %zu queue "
                      "threads left.",
                      DeliveriesEnd.count() / 1000.0, left);
        LogAndReport(line);
    }
    if (includeAdmin && UnloadLdapDll() != 0)
        Log("Clearup Ldap Dll failure");
}

} // namespace

bool StartNetworking() {
    if (!LoadSecurityLibrary())
        Log("Load security library failure, system can't use NT authentication!");
    RasLibrary = LoadRasApi();
    if (!RasLibrary)
        Log("Load rasapi library failure, system can't use ras!");
    // Writes to a connection the peer has closed must fail, not kill the server.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

void StopNetworking() {
    FreeSecurityLibrary();
    if (RasLibrary)
        FreeRasApi(RasLibrary);
    RasLibrary = nullptr;
}

void LoadServerConfiguration() {
    const std::filesystem::path program = GetProgramFolder();
    LoadServerBranding(program);
    UpgradeConfiguration();

    const std::filesystem::path queue = program / "queue";
    EnsureDirectory(queue);
    SetStoreFolder(program / "store");
    SetNetStoreFolder(program / "netstore");
    SetLogFolder(program / "logs");
    for (const char* folder : {"store", "netstore", "logs"})
        EnsureDirectory(program / folder);
    // Backups hold every secret of the server.
    if (std::error_code error;
        !std::filesystem::exists(program / "backup", error) && EnsureDirectory(program / "backup"))
        std::filesystem::permissions(program / "backup", std::filesystem::perms::owner_all, error);

    std::string host = GetLocalHostName().substr(0, 64);
    std::string banner = host + " " + ServerBranding().systemname.substr(0, 60);
    UpdateServerNames([&](ServerNames& names) {
        names.queueFolder = queue;
        names.backupFolder = program / "backup";
        names.hostName = host;
        names.serviceBanner = banner;
    });

    // A new program folder has no settings files yet: every service then
    // starts with its defaults, which the stores write into the files.
    const std::pair<const char*, const char*> newFiles[] = {
        {"service.cfg", "<database>\r\n<service>\r\n</service>\r\n</database>\r\n"},
        {"system.cfg", "<database>\r\n</database>\r\n"},
    };
    for (const auto& [name, text] : newFiles)
        if (!std::filesystem::exists(program / name))
            WriteFileText(program / name, text, false);

    // Opens the log files too.
    ReloadServerSettings();
    RegisterEventLogSource();
    // Children of a crashed run would hold the ports and files of the new ones.
    StopLeftoverLdapServer();
    StopLeftoverWebServers();
    RemoveCrashedSaveTemporaries();
    // The checks a run that did not stop cleanly leaves (the usage totals
    // may have lost their last lines) are the queue process's start-up:
    // the listeners do not wait for them.
    MarkServerRunning();
    ProtectSecretFiles();
    UpgradeWebmailFolders();
    WriteSpamBatch();

    CDomainConfig domainStore;
    std::vector<DomainRecord> domains;
    std::vector<DomainAliasRecord> aliases;
    domainStore.GetAllDomains(domains);
    domainStore.GetAllDomainAliases(aliases);
    std::string primary = domainStore.GetPrimaryDomain();
    bool ntAuth = false;
    std::vector<std::string> domainNames, aliasNames;
    for (const DomainRecord& d : domains) {
        domainNames.push_back(d.domain);
        ntAuth = ntAuth || !d.ntauthdomain.empty();
    }
    for (const DomainAliasRecord& a : aliases)
        aliasNames.push_back(a.aliasdomain);

    const std::string key = ServerBranding().registerkey;
    std::string language = ReadRegistryString(key, "Language").substr(0, 64);
    std::string autoRun = ReadRegistryString(key, "AutoRun");

    SetPrimaryDomain(primary);
    UpdateServerNames([&](ServerNames& names) {
        names.ehloHostName = primary;
        names.localDomainNames = domainNames;
        names.domainAliasNames = aliasNames;
        names.ntAuthDomainsInUse = ntAuth;
        names.languageName = language.empty() ? "english" : language;
        names.autoRunEnabled = autoRun.empty() || std::atol(autoRun.c_str()) != 0;
    });
}

void StartAllServices() {
    {
        CLockGuard guard(&RunningFlagsLock());
        for (size_t i = 0; i < RunningFlagCount; ++i) {
            auto flag = static_cast<RunningFlag>(i);
            if (flag != RunningFlag::SecureFtp && flag != RunningFlag::LdapCheckDaemon)
                SetRunning(flag, false);
        }
    }
    Log("******** Start Service ********");
    // Before any listener takes mail: the queue's store hands new messages
    // to the workers through these.
    InstallPassHooks();
    OpenDeliveries();
    AllowVirusScans();
    StopFailed = false;
    // What the first deliveries of new mail read (their workers' number,
    // the places per host), before the queue process's start-up has run.
    LoadDeliverySettings();
    if (LoadLdapDll() != 0)
        Log("Startup Ldap DLL failure");

    RegisterHostServices();
    CServiceConfig config;
    std::vector<std::pair<std::string, ServiceSettings>> listening;
    const bool webmail = WebmailFolderExists();
    bool webmailTold = false;
    for (const RegisteredService& service : HostServices()) {
        const bool webServer = service.flag == RunningFlag::Http || service.flag == RunningFlag::SecureHttp;
        ServiceSettings settings;
        switch (StartOne(config, service.name.c_str(), service.label.c_str(), service.start,
                         webServer && !webmail, settings)) {
        case StartOutcome::Started:
            listening.emplace_back(service.label, settings);
            break;
        case StartOutcome::Unavailable:
            if (!std::exchange(webmailTold, true))
                Announce("There is no webmail folder " + WebmailFolder().string() +
                         ": the HTTP and Secure HTTP servers are not started.");
            break;
        case StartOutcome::NotStarted:
            break;
        }
    }

    StartWorkerLogged(VexoQueueWorker(), "VEXO Queue process");
    // Before the queue's clean-up can take a collected message not yet published.
    SettleInterruptedCollections();
    StartWorkerLogged(QueueWorker(), "Queue process");
    // The nightly pass resets the VEXO counters through this entry point.
    SetSmsCounterReset(ResetVexoStatistics);
    // Closing an unused mailbox also takes its entry out of the address book.
    SetAddressBookEntryRemover(RemoveAccountEntry);
    SetScheduledTask(ActionSystemPop3, SystemPop3Task);
    SetScheduledTask(ActionUserPop3, UserPop3Task);
    StartWorkerLogged(SchedulerWorker(), "Scheduler process");
    Log(StartWorker(LdapCheckWorker()) ? "Check Ldap Daemon start success."
                                       : "Check Ldap Daemon start failure.");
    // Without the admin service the server stops again at once.
    if (IsRunning(RunningFlag::Admin))
        AnnounceListeningServices(listening);
}

void StopAllServices() {
    StopServices(true, false);
}

void StopServicesExceptAdmin() {
    StopServices(false, true);
}

bool StartServer() {
    if (!StartNetworking())
        return false;
    LoadServerConfiguration();
    StartAllServices();
    if (!IsRunning(RunningFlag::Admin)) {
        StopServicesExceptAdmin();
        return false;
    }
    return true;
}

bool ShutdownServer() {
    StopAllServices();
    // The sessions get what is left of the stop's time.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(StopBegan + ThreadsEnd - StopClock::now());
    StopLeftThreads +=
        TerminateThreads(std::max(left, std::chrono::milliseconds(1000))) + ThreadsLeftRunningByStops();
    StopNetworking();
    if (StopLeftThreads != 0) {
        // A thread still running would meet the program's exit and the
        // objects it frees: the process ends here instead, and the running
        // mark stays, so that the next start checks what those threads left.
        Log("The stop did not end every thread: " + std::to_string(StopLeftThreads) +
            " left; the server exits at once with status 1.");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // Only now that nothing runs any more: the reservations checked are final.
    bool marked = MarkCleanStop();
    if (StopFailed || !marked) {
        Log("The stop did not end cleanly: the server exits with status 1.");
        return false;
    }
    return true;
}
