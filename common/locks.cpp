#include "common/locks.h"

#include <map>
#include <memory>

namespace {
const char* const MutexPrefix = "ZanthQuorvelServer_";
}

CConfigMutex::CConfigMutex(std::string_view fileName) : m_fileLock(MutexPrefix + std::string(fileName)) {}

void CConfigMutex::Lock() {
    m_threadLock.lock();
    // A lock file that cannot be opened leaves only the in-process lock.
    if (++m_holdCount == 1)
        m_fileLock.Lock();
}

void CConfigMutex::Unlock() {
    if (--m_holdCount == 0)
        m_fileLock.Unlock();
    m_threadLock.unlock();
}

CConfigMutex& GetConfigMutex(std::string_view fileName) {
    static std::mutex mapLock;
    // Never destroyed: stores may still unlock from static destructors.
    static auto* mutexes = new std::map<std::string, std::unique_ptr<CConfigMutex>, std::less<>>;
    std::lock_guard<std::mutex> guard(mapLock);
    auto it = mutexes->find(fileName);
    if (it == mutexes->end())
        it = mutexes->emplace(std::string(fileName), std::make_unique<CConfigMutex>(fileName)).first;
    return *it->second;
}
