#include "platform/namedmutex.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>

namespace {
const char* const DefaultLockFolder = "/run/lock/zanthquorvel";

// The name becomes one file in the lock folder: no separators.
std::string LockFileName(const std::string& name) {
    std::string file = name;
    for (char& c : file)
        if (c == '/' || c == '\0')
            c = '_';
    return file;
}

// Makes the folder readable by all and writable by its owner alone, whatever
// the umask; one of ours that others could write (as earlier versions made
// it) is closed.
void MakeLockFolder(const std::filesystem::path& folder, mode_t mode) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    struct stat st {};
    if (::mkdir(folder.c_str(), mode) == 0 ||
        (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_ISVTX | S_IWGRP | S_IWOTH)) != 0))
        ::chmod(folder.c_str(), mode);
}
} // namespace

std::filesystem::path GetLockFolder() {
    const char* env = std::getenv("ZQ_LOCK_DIR");
    std::filesystem::path folder = (env && *env) ? env : DefaultLockFolder;
    MakeLockFolder(folder, 0755);
    return folder;
}

bool IsOwnLockFolder(const std::filesystem::path& folder, std::string* why) {
    struct stat st {};
    std::string problem;
    if (::lstat(folder.c_str(), &st) != 0)
        problem = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        problem = "not a folder";
    else if (st.st_uid != ::geteuid())
        problem = "owned by another user (uid " + std::to_string(st.st_uid) + ")";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        problem = "writable by other users";
    if (why)
        *why = problem;
    return problem.empty();
}

std::filesystem::path GetOwnLockFolder() {
    std::filesystem::path machine = GetLockFolder();
    if (IsOwnLockFolder(machine))
        return machine;
    // The same for every process of the user, login shell or service alike.
    std::filesystem::path own =
        machine.parent_path() / (machine.filename().string() + "-" + std::to_string(::geteuid()));
    MakeLockFolder(own, 0755);
    return own;
}

int OpenOwnLockFile(const std::filesystem::path& folder, const std::string& name, mode_t mode) {
    if (!IsOwnLockFolder(folder))
        return -1;
    std::filesystem::path path = folder / name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 07777) != mode)
        (void)::fchmod(fd, mode);
    return fd;
}

CNamedMutex::CNamedMutex(std::string name) : m_name(std::move(name)) {}

CNamedMutex::~CNamedMutex() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CNamedMutex::EnsureOpen() {
    // A forked child shares the parent's open file and with it the parent's
    // flock; it needs a file of its own to lock against the parent.
    if (m_fd >= 0 && m_openedBy != ::getpid()) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd >= 0)
        return true;
    // Only this user may open it: flock needs no more than a read-only open.
    m_fd = OpenOwnLockFile(GetOwnLockFolder(), LockFileName(m_name), 0600);
    if (m_fd < 0)
        return false;
    m_openedBy = ::getpid();
    return true;
}

bool CNamedMutex::Lock() {
    if (!EnsureOpen())
        return false;
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool CNamedMutex::TryLock() {
    if (!EnsureOpen())
        return false;
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void CNamedMutex::Unlock() {
    if (m_fd >= 0 && m_openedBy == ::getpid())
        ::flock(m_fd, LOCK_UN);
}
