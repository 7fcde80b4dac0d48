#include "server/host/syshelpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/accounts/domainconfig.h"
#include "common/branding.h"
#include "common/processsettings.h"
#include "common/registry.h"
#include "platform/portowner.h"
#include "platform/process.h"
#include "platform/windowclass.h"
#include "server/foundation/logging.h"
#include "server/smtp/smtpsession.h"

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
    // The SMTP service learns the domains the wizard made.
    ApplySmtpSettings();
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

std::string DescribePortOwner(int port, const std::string& address) {
    if (!PortOwnerFlag)
        return "";
    char line[400];
    pid_t pid = FindPortOwnerPid(port, PortProtocol::Tcp, address);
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

std::string BindFailureReason(const std::string& address, int port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    std::string text = address.empty() ? "0.0.0.0" : address;
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
    } else {
        return "not an address";
    }
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::strerror(errno);
    // As the listeners bind: a port in TIME_WAIT is free.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    std::string reason;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0)
        reason = std::strerror(errno);
    ::close(fd);
    return reason;
}

void LogBindFailure(const std::string& label, const std::string& address, int port) {
    WriteLog(SystemLog, "Error: %s create exception (Bind)", label.c_str());
    std::string reason = BindFailureReason(address, port);
    if (!reason.empty())
        WriteLog(SystemLog, "Error: %s cannot bind %s port %d: %s", label.c_str(),
                 MakeLogText(address.empty() ? "0.0.0.0" : address).c_str(), port, reason.c_str());
    std::string owner = DescribePortOwner(port, address);
    if (!owner.empty())
        WriteLog(SystemLog, "%s", owner.c_str());
}
