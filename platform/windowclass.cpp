#include "platform/windowclass.h"

#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/atomicwrite.h"
#include "platform/lockfolder.h"

namespace {

std::string LockFileName(const std::string& className) {
    return className + ".lock";
}

std::string PidFileName(const std::string& className) {
    return className + ".pid";
}

// When the process started, in clock ticks since boot: with the pid it names
// one process, never a later one that got the same pid. 0 when it is gone.
unsigned long long ProcessStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks and parentheses itself.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state, field;
    // The state is field 3 of the line, the start time field 22. A zombie has ended.
    if (!(fields >> state) || state == "Z" || state == "X")
        return 0;
    for (int i = 4; i <= 22; ++i)
        if (!(fields >> field))
            return 0;
    return std::strtoull(field.c_str(), nullptr, 10);
}

// A process known by its pid and start time.
struct Owner {
    pid_t pid = 0;
    unsigned long long started = 0;
};

// The owner a trusted pid file names, while that very process runs; none otherwise.
Owner OwnerIn(const std::filesystem::path& folder, const std::string& className) {
    int fd = OpenTrustedFile(folder, PidFileName(className));
    if (fd < 0)
        return {};
    char text[64] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    long pid = 0;
    unsigned long long started = 0;
    if (n <= 0 || std::sscanf(text, "%ld %llu", &pid, &started) != 2 || pid <= 0 || started == 0 ||
        ProcessStartTime(static_cast<pid_t>(pid)) != started)
        return {};
    return {static_cast<pid_t>(pid), started};
}

Owner LiveOwner(const std::string& className) {
    std::filesystem::path own = GetOwnLockFolder();
    if (Owner owner = OwnerIn(own, className); owner.pid != 0)
        return owner;
    std::filesystem::path server = GetLockFolder();
    return server != own ? OwnerIn(server, className) : Owner{};
}

// A handle on the process that stays with it even when its pid is reused;
// -1 when the process that started at that time is gone. (The C library's
// own declarations of the pidfd calls lack C linkage in this version.)
int OpenProcess(const Owner& owner) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, owner.pid, 0));
    if (fd >= 0 && ProcessStartTime(owner.pid) != owner.started) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

CWindowClassClaim::CWindowClassClaim(const std::string& className) : m_className(className) {}

CWindowClassClaim::~CWindowClassClaim() {
    Release();
}

bool CWindowClassClaim::Claim(const std::string& note) {
    if (m_fd >= 0)
        return true;
    std::filesystem::path folder = GetOwnLockFolder();
    int fd = OpenOwnLockFile(folder, LockFileName(m_className), 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // Other users' programs read the pid, whatever the umask; only this user writes it.
    std::string text = std::to_string(::getpid()) + " " + std::to_string(ProcessStartTime(::getpid())) +
                       "\n" + (note.empty() ? "" : note + "\n");
    platform::AtomicWriteOptions options;
    options.newFileMode = 0644;
    options.forceMode = true;
    if (platform::WriteFileAtomically(folder / PidFileName(m_className), text, options)) {
        m_pidFile = folder / PidFileName(m_className);
    } else if (errno != ENOSPC && errno != EDQUOT) {
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    m_fd = fd;
    return true;
}

void CWindowClassClaim::Release() {
    if (m_fd < 0)
        return;
    // Removed while the lock is still held, so it never takes a next owner's file with it.
    std::error_code ec;
    if (!m_pidFile.empty())
        std::filesystem::remove(m_pidFile, ec);
    m_pidFile.clear();
    ::close(m_fd);
    m_fd = -1;
}

pid_t FindWindowClassOwner(const std::string& className) {
    return LiveOwner(className).pid;
}

bool CloseWindowClassOwner(const std::string& className, int waitMs) {
    Owner owner = LiveOwner(className);
    if (owner.pid == 0 || owner.pid == ::getpid())
        return false;
    int process = OpenProcess(owner);
    if (process < 0 || ::syscall(SYS_pidfd_send_signal, process, SIGTERM, nullptr, 0) != 0) {
        if (process >= 0)
            ::close(process);
        return false;
    }
    // The handle becomes readable when the process has ended.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ended{process, POLLIN, 0};
        int ready = ::poll(&ended, 1, static_cast<int>(left.count()));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            break;
    }
    ::close(process);
    return true;
}
