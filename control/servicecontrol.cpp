#include "control/servicecontrol.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/processsettings.h"
#include "common/serverservice/serverclass.h"
#include "common/serverservice/serviceunit.h"
#include "platform/folderlock.h"
#include "platform/lockfolder.h"
#include "platform/process.h"
#include "platform/windowclass.h"

namespace {

std::string UnitName() {
    return std::string(ServiceName) + ".service";
}

int Systemctl(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string text;
    int code = RunProgramWithOutput(argv, text, 4096);
    if (output)
        *output = text;
    return code;
}

} // namespace

ServerState CSystemdServiceControl::Query() {
    std::string state;
    if (Systemctl({"show", "--property=ActiveState", "--value", UnitName()}, &state) != 0)
        return ServerState::Unknown;
    while (!state.empty() && (state.back() == '\n' || state.back() == ' '))
        state.pop_back();
    if (state == "active" || state == "reloading")
        return ServerState::Running;
    if (state == "inactive" || state == "failed")
        return ServerState::Stopped;
    if (state == "activating" || state == "deactivating")
        return ServerState::Busy;
    return ServerState::Unknown;
}

bool CSystemdServiceControl::Start() {
    return Systemctl({"--no-block", "start", UnitName()}) == 0;
}

bool CSystemdServiceControl::Stop() {
    return Systemctl({"--no-block", "stop", UnitName()}) == 0;
}

bool CSystemdServiceControl::SetAutoStart(bool automatic) {
    return Systemctl({automatic ? "enable" : "disable", UnitName()}) == 0;
}

std::string CSystemdServiceControl::Describe() const {
    return "the system service " + UnitName();
}

CStandaloneServiceControl::CStandaloneServiceControl()
    : m_folder(GetProgramFolder()), m_className(ServerInstanceClass()) {}

void CStandaloneServiceControl::ReapChild() {
    if (m_child != 0 && ::waitpid(m_child, nullptr, WNOHANG) == m_child)
        m_child = 0;
}

ServerState CStandaloneServiceControl::Query() {
    ReapChild();
    // The folder's own lock says whether its server runs, whatever lock
    // folder either side's environment names.
    switch (QueryFolderLock(m_folder)) {
    case FolderLockState::Free:
        m_stopping = 0;
        return ServerState::Stopped;
    case FolderLockState::Held: {
        if (m_stopping == 0)
            return ServerState::Running;
        pid_t owner = FindWindowClassOwner(m_className);
        return owner == 0 || owner == m_stopping ? ServerState::Busy : ServerState::Running;
    }
    case FolderLockState::Unknown:
        break;
    }
    // Another user's folder: only the pid file he publishes can tell.
    std::filesystem::path folder = GetLockFolder();
    std::filesystem::path pidFile = folder / (m_className + ".pid");
    // A pid file that cannot be read says nothing about the server.
    if ((::access(folder.c_str(), F_OK) == 0 && ::access(folder.c_str(), R_OK | X_OK) != 0) ||
        (::access(pidFile.c_str(), F_OK) == 0 && ::access(pidFile.c_str(), R_OK) != 0))
        return ServerState::Unknown;
    pid_t owner = FindWindowClassOwner(m_className);
    if (owner == 0) {
        m_stopping = 0;
        return ServerState::Stopped;
    }
    return owner == m_stopping ? ServerState::Busy : ServerState::Running;
}

bool CStandaloneServiceControl::Start() {
    const FolderLockState state = QueryFolderLock(m_folder);
    if (state == FolderLockState::Held ||
        (state == FolderLockState::Unknown && FindWindowClassOwner(m_className) != 0))
        return false;
    ReapChild();
    SpawnOptions options;
    // The server of a controller shows no tray icon of its own.
    options.environment = {"DISPLAY=", "WAYLAND_DISPLAY="};
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.output = null;
    pid_t pid = SpawnProgram({(m_folder / "Dorvex").string(), "/alone"}, options);
    if (null >= 0)
        ::close(null);
    if (pid == 0)
        return false;
    m_child = pid;
    return true;
}

bool CStandaloneServiceControl::Stop() {
    pid_t owner = FindWindowClassOwner(m_className);
    if (owner == 0 || !CloseWindowClassOwner(m_className, 0))
        return false;
    m_stopping = owner;
    return true;
}

bool CStandaloneServiceControl::SetAutoStart(bool) {
    // Nothing starts a stand-alone server with the machine: the AutoRun
    // value alone has Sorvic start it.
    return true;
}

std::string CStandaloneServiceControl::Describe() const {
    return "the stand-alone server of " + m_folder.string();
}

std::unique_ptr<IServiceControl> MakeServiceControl() {
    if (SystemdAvailable() && IsServerServiceInstalled())
        return std::make_unique<CSystemdServiceControl>();
    return std::make_unique<CStandaloneServiceControl>();
}
