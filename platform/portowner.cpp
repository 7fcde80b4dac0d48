#include "platform/portowner.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

const char* const ListenState = "0A";
const char* const UdpBoundState = "07";

// The address of a /proc/net table, in the kernel's byte order: 4 or 16 bytes.
bool ParseTableAddress(const std::string& hex, unsigned char* bytes, size_t& size) {
    size = hex.size() / 2;
    if ((size != 4 && size != 16) || hex.size() % 2 != 0)
        return false;
    // Each 32-bit word is printed as a host-order number.
    for (size_t word = 0; word < size / 4; ++word) {
        uint32_t value = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
        std::memcpy(bytes + word * 4, &value, 4);
    }
    return true;
}

bool IsWildcard(const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Whether a socket bound to the table's address serves the address asked for.
bool AddressMatches(const std::string& tableHex, const std::string& address) {
    unsigned char bound[16];
    size_t size = 0;
    if (!ParseTableAddress(tableHex, bound, size))
        return false;
    if (address.empty() || IsWildcard(bound, size))
        return true;
    unsigned char wanted[16];
    if (inet_pton(AF_INET, address.c_str(), wanted) == 1) {
        if (IsWildcard(wanted, 4))
            return true;
        if (size == 4)
            return std::memcmp(bound, wanted, 4) == 0;
        // An IPv4-mapped IPv6 socket.
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        return std::memcmp(bound, mapped, 12) == 0 && std::memcmp(bound + 12, wanted, 4) == 0;
    }
    if (inet_pton(AF_INET6, address.c_str(), wanted) == 1)
        return IsWildcard(wanted, 16) || (size == 16 && std::memcmp(bound, wanted, 16) == 0);
    return true; // not an address: every socket on the port
}

// Socket inodes bound to the port in one /proc/net table.
void CollectInodes(const char* table, int port, const char* state, const std::string& address,
                   std::set<unsigned long>& inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, socketState, queues, timer, retrans, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> socketState >> queues >> timer >> retrans >> uid >>
              timeout >> inode))
            continue;
        size_t colon = local.rfind(':');
        if (colon == std::string::npos || socketState != state || inode == 0)
            continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port &&
            AddressMatches(local.substr(0, colon), address))
            inodes.insert(inode);
    }
}

std::set<unsigned long> PortInodes(int port, PortProtocol protocol, const std::string& address) {
    std::set<unsigned long> inodes;
    if (protocol == PortProtocol::Tcp) {
        CollectInodes("/proc/net/tcp", port, ListenState, address, inodes);
        CollectInodes("/proc/net/tcp6", port, ListenState, address, inodes);
    } else {
        CollectInodes("/proc/net/udp", port, UdpBoundState, address, inodes);
        CollectInodes("/proc/net/udp6", port, UdpBoundState, address, inodes);
    }
    return inodes;
}

bool HoldsAnyInode(const std::filesystem::path& process, const std::set<unsigned long>& inodes) {
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(process / "fd", fdError)) {
        char target[64];
        ssize_t n = ::readlink(fd.path().c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode))
            return true;
    }
    return false;
}

} // namespace

pid_t FindPortOwnerPid(int port, PortProtocol protocol, const std::string& address) {
    std::set<unsigned long> inodes = PortInodes(port, protocol, address);
    if (inodes.empty())
        return 0;
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (HoldsAnyInode(proc.path(), inodes))
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

bool ProcessListensOn(pid_t pid, int port, const std::string& address) {
    std::set<unsigned long> inodes = PortInodes(port, PortProtocol::Tcp, address);
    return pid > 0 && !inodes.empty() && HoldsAnyInode("/proc/" + std::to_string(pid), inodes);
}

std::string GetProcessNameById(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}
