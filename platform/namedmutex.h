#pragma once

#include <string>
#include <sys/types.h>

// Its lock file is kept in the folder of GetOwnLockFolder().
#include "platform/lockfolder.h"

// A mutex known by name to every process of this user: an flock()ed file of
// that name in the user's lock folder. The kernel drops the flock when its holder dies, so a mutex
// left behind by a dead process is taken over by the next waiter.
//
// flock() does not count: the holder must not lock again before unlocking.
// Lock() called twice on one object from two threads of one process would
// both succeed (one open file); callers serialise their threads themselves.
class CNamedMutex {
  public:
    explicit CNamedMutex(std::string name);
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    const std::string& GetName() const { return m_name; }
    // Waits without a time-out; false only when the lock file cannot be opened.
    bool Lock();
    bool TryLock();
    void Unlock();

  private:
    bool EnsureOpen();

    std::string m_name;
    int m_fd = -1;
    pid_t m_openedBy = 0;
};
