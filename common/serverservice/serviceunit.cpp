#include "common/serverservice/serviceunit.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/branding.h"
#include "common/configfile.h"
#include "common/processsettings.h"
#include "common/registry.h"
#include "platform/process.h"
#include "platform/profile.h"

const char* const ServiceName = "ZanthQuorvelServer";

namespace {

int Systemctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = SpawnProgram(argv);
    return pid == 0 ? -1 : WaitProgram(pid);
}

std::string UnitName() {
    return std::string(ServiceName) + ".service";
}

// The description from the language file, as the service list shows it.
std::string ServiceDescription() {
    std::string language = ReadRegistryString(ServerBranding().registerkey, "Language");
    if (language.empty())
        language = "english";
    std::filesystem::path file = GetProgramFolder() / "language" / (language + ".ini");
    return platform::ReadProfileString(file, "System", "servicedesc", "Supply SMTP/POP3/IMAP4 service", 1024);
}

} // namespace

std::filesystem::path UnitFolder() {
    const char* dir = std::getenv("ZQ_SYSTEMD_DIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/etc/systemd/system");
}

std::filesystem::path UnitFilePath() {
    return UnitFolder() / UnitName();
}

namespace {

// A value as a unit file reads it: "%" starts a specifier.
std::string UnitValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

// A path systemd can run: no control characters, and none of the quote and
// escape characters it refuses in an executable's name.
bool IsUnitPath(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\\')
            return false;
    return true;
}

} // namespace

std::string BuildUnitFile(const std::filesystem::path& executable, const std::string& description) {
    if (!IsUnitPath(executable.string()))
        return "";
    std::string name = ServerBranding().systemname;
    std::string text = name + " - " + description;
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    std::string unit;
    unit += "[Unit]\n";
    unit += "Description=" + UnitValue(text) + "\n";
    unit += "After=network-online.target\n";
    unit += "Wants=network-online.target\n";
    // A server that keeps failing at start is left stopped, not restarted
    // for ever.
    unit += "StartLimitIntervalSec=600\n";
    unit += "StartLimitBurst=5\n\n";
    unit += "[Service]\n";
    unit += "Type=notify\n";
    unit += "NotifyAccess=main\n";
    // Quoted for the blanks; the executable's name is taken as it stands.
    unit += "ExecStart=\"" + UnitValue(executable.string()) + "\" /service\n";
    unit += "WorkingDirectory=" + UnitValue(executable.parent_path().string()) + "\n";
    // The server's files are its own; it sets the same mask itself.
    unit += "UMask=0077\n";
    unit += "Restart=on-failure\n";
    unit += "RestartSec=10\n";
    // SIGTERM to the server alone: its stop sequence stops its children; what
    // is left after the time-out gets SIGKILL.
    unit += "KillMode=mixed\n";
    unit += "TimeoutStopSec=60\n\n";
    unit += "[Install]\n";
    unit += "WantedBy=multi-user.target\n";
    return unit;
}

bool SystemdAvailable() {
    return std::filesystem::exists("/run/systemd/system") && Systemctl({"--version"}) == 0;
}

bool IsServerServiceInstalled() {
    return std::filesystem::exists(UnitFilePath());
}

bool QueryServerServiceRunning(bool& running) {
    if (!SystemdAvailable())
        return false;
    running = Systemctl({"--quiet", "is-active", UnitName()}) == 0;
    return true;
}

bool StartServerService() {
    return SystemdAvailable() && Systemctl({"start", UnitName()}) == 0;
}

bool StopServerService() {
    return SystemdAvailable() && Systemctl({"stop", UnitName()}) == 0;
}

bool InstallServerService(const std::filesystem::path& executable) {
    std::error_code ec;
    std::filesystem::create_directories(UnitFolder(), ec);
    std::string unit = BuildUnitFile(executable, ServiceDescription());
    if (unit.empty() || !WriteFileText(UnitFilePath(), unit, false))
        return false;
    // Outside a systemd machine (or into a chosen folder) the file is all.
    if (SystemdAvailable() && !std::getenv("ZQ_SYSTEMD_DIR")) {
        Systemctl({"daemon-reload"});
        return Systemctl({"enable", UnitName()}) == 0;
    }
    return true;
}

bool UninstallServerService() {
    bool running = false;
    if (QueryServerServiceRunning(running) && running) {
        StopServerService();
        QueryServerServiceRunning(running);
        if (running)
            return false;
    }
    bool systemd = SystemdAvailable() && !std::getenv("ZQ_SYSTEMD_DIR");
    if (systemd)
        Systemctl({"disable", UnitName()});
    std::error_code ec;
    bool removed = std::filesystem::remove(UnitFilePath(), ec);
    if (systemd)
        Systemctl({"daemon-reload"});
    return removed;
}

void NotifyServiceManager(const std::string& state) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path)
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    size_t length = std::strlen(path);
    if (length >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, path, length);
    if (addr.sun_path[0] == '@')
        addr.sun_path[0] = '\0'; // abstract socket
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    ::close(fd);
}
