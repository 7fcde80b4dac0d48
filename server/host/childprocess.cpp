#include "server/host/childprocess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/configfile.h"
#include "platform/process.h"

bool CChildProcess::Start(const std::vector<std::string>& argv, bool quiet) {
    if (m_pid > 0)
        return false;
    SpawnOptions options;
    if (quiet)
        options.output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    m_pid = SpawnProgram(argv, options);
    if (options.output >= 0)
        ::close(options.output);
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

namespace {

bool ProcessGone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // A zombie waits for its own parent: it runs no more.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

pid_t ParentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("PPid:"))
            return static_cast<pid_t>(std::atol(line.c_str() + 5));
    return 0;
}

bool SignalAndWait(pid_t pid, bool group, int signal, std::chrono::milliseconds timeout) {
    ::kill(group ? -pid : pid, signal);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ProcessGone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

pid_t StopLeftoverChild(const std::filesystem::path& pidFile, const std::string& program,
                        const std::filesystem::path& configFile, std::chrono::milliseconds timeout) {
    pid_t pid = static_cast<pid_t>(std::atol(ReadFileText(pidFile).c_str()));
    if (pid <= 1 || pid == ::getpid() || ParentOf(pid) == ::getpid())
        return 0;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink(proc + "/exe", error);
    if (error || executable != std::filesystem::weakly_canonical(program, error))
        return 0;
    // Its command line must name this folder's configuration: the number
    // may belong to another user's server by now.
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string wanted = std::string("\0-f\0", 4) + configFile.string() + std::string(1, '\0');
    if (cmdline.find(wanted) == std::string::npos)
        return 0;
    bool group = ::getpgid(pid) == pid;
    if (!SignalAndWait(pid, group, SIGTERM, timeout))
        SignalAndWait(pid, group, SIGKILL, std::chrono::seconds(5));
    return pid;
}
