// Dorvex: the mail server. The first argument chooses how it runs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/branding.h"
#include "common/processsettings.h"
#include "common/registry.h"
#include "common/serverservice/serverclass.h"
#include "common/serverservice/serviceunit.h"
#include "common/strutil.h"
#include "common/threads.h"
#include "platform/folderlock.h"
#include "platform/lockfolder.h"
#include "platform/windowclass.h"
#include "server/foundation/serverstate.h"
#include "server/host/startup.h"
#include "server/host/syshelpers.h"
#include "server/tray/trayapp.h"

namespace {

const char* const UsageText = "Usage: \r\n"
                              "    Install service ---- Dorvex /install\n"
                              "    UnInstall service ---- Dorvex /uninstall\n"
                              "    Run as service ---- Dorvex /service\n"
                              "    Startup service ---- Dorvex /startup\n"
                              "    Stop service ---- Dorvex /stop\n"
                              "    Run as alone ---- Dorvex /alone\n";

const char* const NotInstalledText =
    "Don't find service! You must run with '/install' to install it before start it!";

// The message boxes of the switches become lines: information to standard
// output, errors to standard error.
int Inform(const std::string& text) {
    std::printf("%s: %s\n", ServerBranding().systemname.c_str(), text.c_str());
    return 0;
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", ServerBranding().systemname.c_str(), text.c_str());
    return 0;
}

std::filesystem::path ExecutablePath() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = '\0';
    return path;
}

void FindProgramFolder() {
    std::filesystem::path exe = ExecutablePath();
    if (!exe.empty()) {
        SetProgramFolder(exe.parent_path());
        return;
    }
    std::string configured = ReadRegistryString(DefaultBranding().registerkey, "ProgPath");
    SetProgramFolder(configured.substr(0, 256));
}

// One server per program folder: a second one would share its files, its
// queue and its ports. The folder's own lock decides, whatever lock folder
// this start's environment names; the claim of the window class then puts
// the pid where Sorvic and /uninstall look for it. False, with the reason on
// the console, when the server cannot run here.
bool ClaimProgramFolder(CFolderLock& folderLock, CWindowClassClaim& claim) {
    const std::string folder = GetProgramFolder().string();
    if (!folderLock.Take()) {
        const int error = errno;
        pid_t owner = 0;
        if (error == EWOULDBLOCK && QueryFolderLock(GetProgramFolder(), &owner) == FolderLockState::Held &&
            owner != 0)
            Fail("a server is already running (PID " + std::to_string(owner) + ") in the program folder " +
                 folder + ".");
        else if (error == EWOULDBLOCK)
            Fail("a server is already running in the program folder " + folder + ".");
        else
            Fail("the lock file " + folderLock.File().string() + " cannot be made: " + std::strerror(error) +
                 ".");
        return false;
    }
    const std::filesystem::path named = GetLockFolder(), own = GetOwnLockFolder();
    const char* chosen = std::getenv("ZQ_LOCK_DIR");
    std::string why;
    if (own != named && ((chosen && *chosen) || ::geteuid() == 0) && !IsOwnLockFolder(named, &why))
        std::fprintf(stderr, "The lock folder %s is not the server's own (%s): its locks are kept in %s.\n",
                     named.c_str(), why.c_str(), own.c_str());
    if (claim.Claim(folder)) {
        if (!claim.PidFileWritten())
            std::fprintf(stderr, "There is no room for the pid file in %s: tools cannot find this server.\n",
                         own.c_str());
        return true;
    }
    const int error = errno;
    // The folder's own lock keeps a second server out; a disk without room
    // for a new lock file must not keep the mail there from being read.
    if (error == ENOSPC || error == EDQUOT) {
        std::fprintf(stderr, "There is no room for a lock file in %s: tools cannot find this server.\n",
                     own.c_str());
        return true;
    }
    if (pid_t owner = FindWindowClassOwner(ServerInstanceClass()); owner != 0 || error == EWOULDBLOCK)
        Fail("another server claims the program folder " + folder + " in " + own.string() +
             (owner != 0 ? " (PID " + std::to_string(owner) + ")." : "."));
    else
        Fail("the lock file " + (own / (ServerInstanceClass() + ".lock")).string() +
             " cannot be made: " + std::strerror(error) + ".");
    return false;
}

// Runs the server until SIGINT or SIGTERM (or SIGHUP: a closed terminal
// stops it cleanly); finished session threads are reaped every 5 seconds.
// Under systemd SIGHUP is ignored, as a service's is.
int RunServer(bool asService) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (asService)
        ::signal(SIGHUP, SIG_IGN);
    else
        sigaddset(&stopSignals, SIGHUP);
    // Blocked before any thread starts, so only the wait below takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    bool started = StartServer();
    if (!started) {
        std::fprintf(stderr,
                     "Dorvex: the admin service is not running; the server stops. See logs/system.log.\n");
        ShutdownServer();
        return 1;
    }
    if (asService)
        NotifyServiceManager("READY=1");
    timespec tick{5, 0};
    for (;;) {
        int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP)
            break;
        ReapFinishedThreads();
    }
    if (asService)
        NotifyServiceManager("STOPPING=1");
    return ShutdownServer() ? 0 : 1;
}

// With a display and a system tray the server runs under its tray icon;
// otherwise it runs headless.
int RunAlone(const char* programName, CFolderLock& folderLock) {
    CWindowClassClaim claim(ServerInstanceClass());
    if (!ClaimProgramFolder(folderLock, claim))
        return 1;
    int exitCode = 0;
    if (RunTrayMode(programName, exitCode))
        return exitCode;
    return RunServer(false);
}

int RunService(CFolderLock& folderLock) {
    CWindowClassClaim claim(ServerInstanceClass());
    if (!ClaimProgramFolder(folderLock, claim))
        return 1;
    return RunServer(true);
}

int ServiceSwitch(const std::string& command) {
    if (!SystemdAvailable() && command != "/install" && command != "/uninstall")
        return Fail("systemd is not running on this machine; the service cannot be controlled.");
    if (command == "/startup" || command == "/stop") {
        if (!IsServerServiceInstalled())
            return Inform(NotInstalledText);
        bool running = false;
        QueryServerServiceRunning(running);
        if (command == "/startup") {
            if (!running)
                StartServerService();
            QueryServerServiceRunning(running);
            return running ? Inform("Service start success!") : Fail("Service start failure!");
        }
        if (running)
            StopServerService();
        QueryServerServiceRunning(running);
        return running ? Fail("Service stop failure!") : Inform("Service stop success!");
    }
    if (command == "/install") {
        UninstallServerService();
        return InstallServerService(ExecutablePath()) ? Inform("Service installed success!")
                                                      : Fail("Service installed failure!");
    }
    // /uninstall
    bool installed = IsServerServiceInstalled();
    bool running = false;
    if (installed && QueryServerServiceRunning(running) && running)
        StopServerService();
    CloseWindowByClass(AdminWindowClass);
    CloseWindowByClass(ControlWindowClass);
    CloseWindowByClass(ServerInstanceClass());
    if (!installed)
        return 0;
    return UninstallServerService() ? Inform("Service uninstalled success!")
                                    : Fail("Service uninstalled failure!");
}

} // namespace

int main(int argc, char** argv) {
    // Mail, queue, net-store and configuration files are the server's alone: no other local
    // user reads them. Files meant to be shared (locks, pid files) set their own modes.
    ::umask(077);
    FindProgramFolder();
    // Held until the process ends: taken by the server modes below before they do anything else.
    CFolderLock folderLock(GetProgramFolder());
    EnablePortOwnerLookup();
    LoadServerBranding(GetProgramFolder());

    // The whole tail must be one switch, in any case, without blanks.
    std::string command = argc == 2 ? ToLower(argv[1]) : std::string();
    if (command == "/alone")
        return RunAlone(argv[0], folderLock);
    if (command == "/service")
        return RunService(folderLock);
    if (command == "/startup" || command == "/stop" || command == "/install" || command == "/uninstall")
        return ServiceSwitch(command);
    std::fputs(UsageText, stdout);
    return 0;
}
