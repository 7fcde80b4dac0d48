#include "initializers/portconflict.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <vector>

#include "common/processsettings.h"
#include "common/strutil.h"
#include "platform/eventlog.h"
#include "platform/portowner.h"
#include "platform/process.h"

namespace {

std::filesystem::path ExecutableOf(pid_t pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name in brackets may hold blanks and brackets itself.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size())
        return 0;
    std::string rest = text.substr(close + 4); // ") S " then the parent
    return static_cast<pid_t>(std::atol(rest.c_str()));
}

bool IsOurServer(pid_t pid) {
    std::error_code ec;
    std::filesystem::path exe = ExecutableOf(pid);
    return !exe.empty() && std::filesystem::equivalent(exe, GetProgramFolder() / "Dorvex", ec);
}

bool ValidUnitName(const std::string& unit) {
    if (unit.size() < 9 || !unit.ends_with(".service") || unit.front() == '-')
        return false;
    for (char c : unit)
        if (!isalnum(static_cast<unsigned char>(c)) &&
            std::string_view("@._-:\\").find(c) == std::string_view::npos)
            return false;
    return true;
}

int Systemctl(const std::string& verb, const std::string& unit) {
    pid_t pid = SpawnProgram({"systemctl", "--quiet", verb, unit});
    return pid == 0 ? -1 : WaitProgram(pid);
}

} // namespace

std::string UnitOfProcess(pid_t pid) {
    std::ifstream cgroup("/proc/" + std::to_string(pid) + "/cgroup");
    std::string line;
    while (std::getline(cgroup, line)) {
        // The innermost service of the control group path.
        std::vector<std::string> parts = SplitString(line, "/");
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
            // A user's own service manager is never the holder to stop.
            if (ValidUnitName(*part) && !part->starts_with("user@"))
                return *part;
        }
    }
    return "";
}

PortHolder FindPortHolder(int port, const std::string& address) {
    PortHolder holder;
    holder.pid = FindPortOwnerPid(port, PortProtocol::Tcp, address);
    if (holder.pid == 0)
        return holder;
    holder.name = GetProcessNameById(holder.pid);
    holder.unit = UnitOfProcess(holder.pid);
    // Our server's own children (the LDAP and web servers) count as ours.
    holder.ours = IsOurServer(holder.pid) || IsOurServer(ParentOf(holder.pid));
    return holder;
}

std::string DescribePortHolder(const PortHolder& holder) {
    if (holder.pid == 0)
        return "an unknown program";
    std::string text = (holder.name.empty() ? std::string("a program") : holder.name) + " (PID " +
                       std::to_string(holder.pid);
    if (!holder.unit.empty())
        text += ", unit " + holder.unit;
    return text + ")";
}

bool StopAndDisableUnit(const std::string& unit) {
    if (!ValidUnitName(unit))
        return false;
    WriteEventLog("Initializers", EventType::Information,
                  "stopping and disabling " + unit +
                      " at the administrator's request; undo with "
                      "systemctl enable --now " +
                      unit);
    Systemctl("stop", unit);
    Systemctl("disable", unit);
    bool stopped = Systemctl("is-active", unit) != 0;
    WriteEventLog("Initializers", stopped ? EventType::Information : EventType::Error,
                  unit + (stopped ? " stopped and disabled" : " could not be stopped"));
    return stopped;
}
