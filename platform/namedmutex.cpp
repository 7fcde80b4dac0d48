#include "platform/namedmutex.h"

#include <cerrno>
#include <cstdlib>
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
} // namespace

std::filesystem::path GetLockFolder() {
    const char* env = std::getenv("ZQ_LOCK_DIR");
    std::filesystem::path folder = (env && *env) ? env : DefaultLockFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    // Every user of the machine adds lock files here, as in /tmp: a folder
    // made by root with its umask would shut all other users out.
    const mode_t shared = S_ISVTX | 0777;
    struct stat st {};
    if (::mkdir(folder.c_str(), 0700) == 0 ||
        (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != shared))
        ::chmod(folder.c_str(), shared);
    return folder;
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
    std::filesystem::path path = GetLockFolder() / LockFileName(m_name);
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Readable by all whatever the umask, so other users' programs can lock it too (fails
    // harmlessly on another user's file).
    if (m_fd >= 0)
        (void)::fchmod(m_fd, 0644);
    // flock needs no write access: another user's lock file still locks.
    if (m_fd < 0 && errno == EACCES)
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
