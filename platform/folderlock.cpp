#include "platform/folderlock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

const char* const LockFileName = "server.lock";

// Open-file-description locks: tested by F_OFD_GETLK without taking them,
// released only when every descriptor of the open file is closed (never by
// another descriptor of the same process closing the same file).
struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

pid_t ReadHolder(int fd) {
    char text[32] = {};
    ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return 0;
    long pid = std::strtol(text, nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool IsLive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

FolderLockState LockState(int fd) {
    struct stat st {};
    struct flock lock = WholeFile(F_WRLCK);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return FolderLockState::Unknown;
    return lock.l_type == F_UNLCK ? FolderLockState::Free : FolderLockState::Held;
}

} // namespace

CFolderLock::CFolderLock(std::filesystem::path folder) : m_file(std::move(folder) / LockFileName) {}

CFolderLock::~CFolderLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFolderLock::Take() {
    if (m_fd >= 0)
        return true;
    // Close-on-exec: a child left running by a crash must not keep the folder.
    int fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EPERM;
        return false;
    }
    // Whoever could open it could hold it: the folder's owner alone.
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600)
        (void)::fchmod(fd, 0600);
    struct flock lock = WholeFile(F_WRLCK);
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR)
            continue;
        int error = (errno == EACCES || errno == EAGAIN) ? EWOULDBLOCK : errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // For the message of a second start; the lock, not this text, tells
    // whether it runs. Written over the last holder's pid, then cut to its
    // length, so the file is never empty in between.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size()))
        (void)!::ftruncate(fd, static_cast<off_t>(pid.size()));
    m_fd = fd;
    return true;
}

FolderLockState QueryFolderLock(const std::filesystem::path& folder, pid_t* holder) {
    if (holder)
        *holder = 0;
    int fd = ::open((folder / LockFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? FolderLockState::Free : FolderLockState::Unknown;
    FolderLockState state = LockState(fd);
    // A holder writes its pid just after it takes the lock: one taken a moment
    // ago may still show the last holder's pid or none. Wait for it a while.
    constexpr auto Step = std::chrono::milliseconds(10);
    for (int waits = 0; holder && state == FolderLockState::Held; ++waits) {
        const pid_t pid = ReadHolder(fd);
        if (IsLive(pid) || waits == 200) {
            *holder = IsLive(pid) ? pid : 0;
            break;
        }
        std::this_thread::sleep_for(Step);
        state = LockState(fd);
    }
    ::close(fd);
    return state;
}
