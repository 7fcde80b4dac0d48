#include "platform/namedmutex.h"

#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

namespace {
// The name becomes one file in the lock folder: no separators.
std::string LockFileName(const std::string& name) {
    std::string file = name;
    for (char& c : file)
        if (c == '/' || c == '\0')
            c = '_';
    return file;
}
} // namespace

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
