#include "server/host/syshelpers.h"

#include <atomic>

#include "common/accounts/domainconfig.h"
#include "common/branding.h"
#include "common/processsettings.h"
#include "common/registry.h"
#include "platform/portowner.h"
#include "platform/process.h"
#include "platform/windowclass.h"

const char* const ServerWindowClass = "ZANTHDORVEX";
const char* const ControlWindowClass = "ZANTHSSORVIC";
const char* const AdminWindowClass = "ZanthQuorvelAdminClass";

namespace {
std::atomic<bool> PortOwnerFlag{false};
}

bool StartAdminProgram() {
    std::string command = ReadRegistryString(ServerBranding().registerkey, "AdminProg");
    if (command.empty())
        return false;
    command = command.substr(0, 256);
    return SpawnProgram(SplitCommandLine(command)) != 0;
}

bool HasDomains() {
    CDomainConfig domains;
    return domains.GetDomainCount() != 0;
}

bool RunInitializers() {
    pid_t pid = SpawnProgram({(GetProgramFolder() / "Initializers").string()});
    if (pid == 0)
        return false;
    WaitProgram(pid);
    CDomainConfig domains;
    SetPrimaryDomain(domains.GetPrimaryDomain().substr(0, 64));
    return true;
}

bool CloseWindowByClass(const std::string& className) {
    return CloseWindowClassOwner(className);
}

int EnablePortOwnerLookup() {
    // /proc is always there; without the rights to see another user's
    // descriptors the lookup simply finds no owner.
    PortOwnerFlag = true;
    return 1;
}

std::string DescribePortOwner(int port) {
    if (!PortOwnerFlag)
        return "";
    char line[400];
    pid_t pid = FindPortOwnerPid(port, PortProtocol::Tcp);
    if (pid == 0) {
        std::snprintf(line, sizeof line, "Error: Unfind program binded port %d", port);
        return line;
    }
    std::string name = GetProcessNameById(pid);
    if (!name.empty() && name.size() < 259)
        std::snprintf(line, sizeof line, "Error: Port %d have be binded by %s", port, name.c_str());
    else
        std::snprintf(line, sizeof line, "Error: Port %d have be binded by PID %d", port,
                      static_cast<int>(pid));
    return line;
}
