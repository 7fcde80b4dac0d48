#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/namedmutex.h"

class CLock {
  public:
    virtual ~CLock() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// In-process lock; the holding thread may take it again.
class CCriticalLock : public CLock {
  public:
    void Lock() override { m_mutex.lock(); }
    void Unlock() override { m_mutex.unlock(); }

  private:
    std::recursive_mutex m_mutex;
};

// The lock of one configuration file, shared by every program of the suite
// under the name "ZanthQuorvelServer_" + file name. It serialises the threads
// of this process and other processes alike, and the holding thread may take
// it again: stores hold it from a fresh load to the save while Load and Save
// take it once more inside.
class CConfigMutex : public CLock {
  public:
    explicit CConfigMutex(std::string_view fileName);
    void Lock() override;
    void Unlock() override;
    const std::string& GetName() const { return m_fileLock.GetName(); }

  private:
    std::recursive_mutex m_threadLock;
    int m_holdCount = 0;
    CNamedMutex m_fileLock;
};

// The process-wide CConfigMutex of a file (its bare name, e.g. "domain.cfg").
CConfigMutex& GetConfigMutex(std::string_view fileName);

// Holds a lock for its lifetime; a null lock is allowed and does nothing.
class CLockGuard {
  public:
    explicit CLockGuard(CLock* lock) : m_lock(lock) {
        if (m_lock)
            m_lock->Lock();
    }
    explicit CLockGuard(CLock& lock) : CLockGuard(&lock) {}
    virtual ~CLockGuard() {
        if (m_lock)
            m_lock->Unlock();
    }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

  private:
    CLock* m_lock;
};
