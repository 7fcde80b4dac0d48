#include "platform/namedmutex.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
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
    std::filesystem::create_directories(folder, ec);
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
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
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
