#include "server/addressbook/ldapaddressbook.h"
#include "server/host/ldapserver.h"
#include "server/host/listeners.h"

#include <ldap.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "common/folders.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "common/systemconfig.h"
#include "platform/portowner.h"
#include "platform/process.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/host/childprocess.h"
#include "server/host/syshelpers.h"
#include "server/outside/outsideconfig.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const SlapdProgram = "/usr/sbin/slapd";
const char* const SlaptestProgram = "/usr/sbin/slaptest";

// Loading and unloading run on the start/stop thread, the backup's thread
// and the watch thread; this keeps them apart.
std::recursive_mutex LdapLock;
bool Initialised = false;
fs::path ConfigPath;
CChildProcess Slapd;

std::string ListenAddress(const ServiceSettings& settings) {
    // Only the address book's own client needs the directory.
    if (settings.bindip.empty() || settings.bindip == "0.0.0.0")
        return "127.0.0.1";
    return settings.bindip;
}

int ListenPort(const ServiceSettings& settings) {
    return settings.port > 0 && settings.port < 65536 ? settings.port : 389;
}

std::string LdapUrl(const std::string& address, int port) {
    std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return "ldap://" + host + ":" + std::to_string(port) + "/";
}

struct Endpoint {
    std::string address;
    int port;
};

// Up means our own slapd holds the port and answers on it: another program
// on the port must not pass for the directory.
bool OurSlapdListening(const void* argument) {
    const auto* endpoint = static_cast<const Endpoint*>(argument);
    return ProcessListensOn(Slapd.Pid(), endpoint->port, endpoint->address) &&
           CanConnect(endpoint->address, endpoint->port);
}

// slaptest's verdict on the generated configuration; its complaints go to
// the system log.
bool ConfigurationAccepted() {
    std::string output;
    int result = RunProgramWithOutput({SlaptestProgram, "-u", "-f", ConfigPath.string()}, output);
    if (result == 0)
        return true;
    WriteLog(SystemLog,
             "Error: the directory configuration ldap/slapd.conf was refused (slaptest result %d).", result);
    for (std::string& line : SplitString(output, "\n")) {
        TrimString(line, TrimRight, "\r");
        if (!line.empty())
            WriteLog(SystemLog, "slaptest: %s", MakeLogText(line).c_str());
    }
    return false;
}

} // namespace

int LoadLdapDll() {
    std::lock_guard guard(LdapLock);
    if (Initialised)
        return 0;
    fs::path folder = GetProgramFolder() / "ldap";
    ConfigPath = folder / "slapd.conf";
    if (::access(SlapdProgram, X_OK) != 0)
        return -1;
    CSystemConfig system;
    LdapSettings settings;
    if (system.GetLdapInfo(settings))
        WriteLdapServerConf(settings);
    EnsureDirectory(folder);
    EnsureDirectory(folder / "data");
    // The directory's data is the server's alone.
    std::error_code error;
    fs::permissions(folder / "data", fs::perms::owner_all, error);
    // The configuration is checked when the directory is to start, not here:
    // a server that does not run the directory need not hear about it.
    Initialised = true;
    return 0;
}

int UnloadLdapDll() {
    std::lock_guard guard(LdapLock);
    if (!Initialised)
        return 0;
    if (IsRunning(RunningFlag::LdapServer))
        return -1;
    Initialised = false;
    return 0;
}

bool StartLdapServer(ServiceSettings& settings) {
    std::lock_guard guard(LdapLock);
    if (IsRunning(RunningFlag::LdapServer) || !Initialised)
        return false;
    Endpoint endpoint{ListenAddress(settings), ListenPort(settings)};
    if (!IsAddressOrPrefix(endpoint.address) || endpoint.address.back() == '.' ||
        endpoint.address.find('/') != std::string::npos)
        return false;
    if (!BindFailureReason(endpoint.address, endpoint.port).empty()) {
        LogBindFailure("LDAP", endpoint.address, endpoint.port);
        return false;
    }
    if (!ConfigurationAccepted())
        return false;
    // -d keeps slapd in the foreground, as our child; what it prints at
    // that level the checks above have said already.
    // Beside its TCP address the directory listens on a socket in its own
    // folder: the address book's root bind never leaves the machine.
    std::string urls = LdapUrl(endpoint.address, endpoint.port);
    if (std::string socket = LdapSocketUrl(); !socket.empty())
        urls += " " + socket;
    bool up = Slapd.Start({SlapdProgram, "-d", "0", "-f", ConfigPath.string(), "-h", urls}, true) &&
              WaitForChild(Slapd, 10s, OurSlapdListening, &endpoint);
    if (!up) {
        Slapd.Stop(5s);
        // Taken between the check and slapd's own bind.
        if (!BindFailureReason(endpoint.address, endpoint.port).empty())
            LogBindFailure("LDAP", endpoint.address, endpoint.port);
        return false;
    }
    SetRunning(RunningFlag::LdapServer, true);
    // What start-up announces is where the directory really listens.
    settings.bindip = endpoint.address;
    settings.port = endpoint.port;
    return true;
}

void StopLeftoverLdapServer() {
    fs::path folder = GetProgramFolder() / "ldap";
    if (pid_t pid = StopLeftoverChild(folder / "slapd.pid", SlapdProgram, folder / "slapd.conf"))
        WriteLog(SystemLog, "Stopped the LDAP server (PID %d) left running by an earlier run.",
                 static_cast<int>(pid));
}

bool StopLdapServer() {
    std::lock_guard guard(LdapLock);
    if (!IsRunning(RunningFlag::LdapServer) || !Initialised)
        return false;
    Slapd.Stop(10s);
    SetRunning(RunningFlag::LdapServer, false);
    return true;
}

void StopLdapServerLogged() {
    if (!IsRunning(RunningFlag::LdapServer))
        return;
    if (StopLdapServer()) {
        WriteLog(SystemLog, "LDAP server stop success.");
    } else {
        WriteLog(SystemLog, "LDAP server stop failure.");
        ReportErrorEvent("LDAP server stop failure.");
    }
}

void StartLdapServerLogged() {
    ServiceSettings settings;
    CServiceConfig services;
    if (!services.GetService("ldap", settings)) {
        WriteLog(SystemLog, "Get LDAP server setup info failure.");
        ReportErrorEvent("Get LDAP server setup info failure.");
    }
    if (settings.autorun != 1) {
        WriteLog(SystemLog, "LDAP server must manual start!");
        return;
    }
    unsigned long port = static_cast<uint32_t>(settings.port);
    if (StartLdapServer(settings)) {
        WriteLog(SystemLog, "LDAP server (Port: %lu) start success.", port);
    } else {
        WriteLog(SystemLog, "LDAP server (Port: %lu) start failure.", port);
        ReportErrorEvent("LDAP server (Port: %lu) start failure.", port);
    }
}

void RestartLdapServer() {
    StopLdapServerLogged();
    if (UnloadLdapDll() != 0)
        WriteLog(SystemLog, "Clearup Ldap Dll failure");
    if (LoadLdapDll() != 0)
        WriteLog(SystemLog, "Startup Ldap DLL failure");
    StartLdapServerLogged();
}

bool CheckLdapServer() {
    return CLdapAddressBook().CheckDirectory();
}

void LdapCheckThread(const CStopToken& stop) {
    while (!stop.WaitForStop(std::chrono::hours(10))) {
        // A server meant to be stopped is never restarted.
        if (!IsRunning(RunningFlag::LdapServer))
            continue;
        if (!CheckLdapServer())
            RestartLdapServer();
    }
}

bool StartLdapCheckDaemon() {
    return StartWorker(LdapCheckWorker());
}

bool StopLdapCheckDaemon() {
    return StopWorker(LdapCheckWorker());
}

int SuspendLdapServices() {
    if (IsRunning(RunningFlag::LdapCheckDaemon))
        StopLdapCheckDaemon();
    if (IsRunning(RunningFlag::LdapServer))
        StopLdapServer();
    return UnloadLdapDll();
}

bool ResumeLdapServices() {
    bool wasRunning = IsRunning(RunningFlag::LdapServer);
    LoadLdapDll();
    if (!wasRunning) {
        ServiceSettings settings;
        CServiceConfig services;
        if (services.GetService("ldap", settings) && settings.autorun == 1)
            StartLdapServer(settings);
    }
    return StartLdapCheckDaemon();
}
