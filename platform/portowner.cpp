#include "platform/portowner.h"

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Socket inodes bound to the port in one /proc/net table.
void CollectInodes(const char* table, int port, std::set<unsigned long>& inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retrans, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >>
              inode))
            continue;
        size_t colon = local.rfind(':');
        if (colon == std::string::npos)
            continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && inode != 0)
            inodes.insert(inode);
    }
}

} // namespace

pid_t FindPortOwnerPid(int port, PortProtocol protocol) {
    std::set<unsigned long> inodes;
    if (protocol == PortProtocol::Tcp) {
        CollectInodes("/proc/net/tcp", port, inodes);
        CollectInodes("/proc/net/tcp6", port, inodes);
    } else {
        CollectInodes("/proc/net/udp", port, inodes);
        CollectInodes("/proc/net/udp6", port, inodes);
    }
    if (inodes.empty())
        return 0;
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code fdError;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdError)) {
            char target[64];
            ssize_t n = ::readlink(fd.path().c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode))
                return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

std::string GetProcessNameById(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}
