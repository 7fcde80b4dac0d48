#include "server/host/childprocess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/process.h"

bool CChildProcess::Start(const std::vector<std::string>& argv) {
    if (m_pid > 0)
        return false;
    m_pid = SpawnProgram(argv);
    return m_pid > 0;
}

bool CChildProcess::IsAlive() {
    if (m_pid <= 0)
        return false;
    int status = 0;
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == 0)
        return true;
    if (done < 0 && errno == EINTR)
        return true;
    m_pid = 0;
    return false;
}

bool CChildProcess::Stop(std::chrono::milliseconds timeout) {
    if (!IsAlive())
        return false;
    // The group id is the child's id, which cannot be reused before we reap it.
    ::kill(-m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (IsAlive()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-m_pid, SIGKILL);
            WaitProgram(m_pid);
            m_pid = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool WaitForChild(CChildProcess& child, std::chrono::milliseconds timeout, bool (*condition)(const void*),
                  const void* argument) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition(argument))
            return true;
        if (!child.IsAlive() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool CanConnect(const std::string& address, int port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
    } else {
        return false;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    ::close(fd);
    return ok;
}
