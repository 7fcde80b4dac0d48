#include "platform/windowclass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/namedmutex.h"

namespace {

std::string PidFileName(const std::string& className) {
    return className + ".pid";
}

// Reads the pid of a live owner: the file exists and its flock is held.
pid_t LiveOwnerIn(const std::filesystem::path& folder, const std::string& className) {
    int fd = ::open((folder / PidFileName(className)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    pid_t pid = 0;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        char text[32] = {};
        ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (n > 0)
            pid = static_cast<pid_t>(std::atol(text));
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return pid > 0 ? pid : 0;
}

// This user's own programs first, then those that run in the machine-wide
// folder (the server of another user).
pid_t LiveOwner(const std::string& className) {
    std::filesystem::path own = GetOwnLockFolder();
    if (pid_t pid = LiveOwnerIn(own, className))
        return pid;
    std::filesystem::path machine = GetLockFolder();
    return machine != own ? LiveOwnerIn(machine, className) : 0;
}

} // namespace

CWindowClassClaim::CWindowClassClaim(const std::string& className) : m_className(className) {}

CWindowClassClaim::~CWindowClassClaim() {
    Release();
}

bool CWindowClassClaim::Claim(const std::string& note) {
    if (m_fd >= 0)
        return true;
    // Other users' programs read the pid, whatever the umask; only this user writes it.
    int fd = OpenOwnLockFile(GetOwnLockFolder(), PidFileName(m_className), 0644);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    std::string pid = std::to_string(::getpid()) + "\n" + (note.empty() ? "" : note + "\n");
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void CWindowClassClaim::Release() {
    if (m_fd < 0)
        return;
    ::ftruncate(m_fd, 0);
    ::close(m_fd);
    m_fd = -1;
}

pid_t FindWindowClassOwner(const std::string& className) {
    return LiveOwner(className);
}

bool CloseWindowClassOwner(const std::string& className, int waitMs) {
    pid_t pid = LiveOwner(className);
    if (pid == 0 || pid == ::getpid())
        return false;
    if (::kill(pid, SIGTERM) != 0)
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (LiveOwner(className) == pid && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}
