#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

// The machine-wide folder that holds the lock files of the named mutexes
// and the pid files: $ZQ_LOCK_DIR, else /run/lock/zanthquorvel. Created
// 0755 when missing, so others can read the pid files but make nothing in it.
std::filesystem::path GetLockFolder();

// Whether this process may keep its locks in the folder: a real folder of
// its own user that no one else can write. Anyone who can open a lock file
// can hold its lock and freeze every waiter. why says what is wrong.
bool IsOwnLockFolder(const std::filesystem::path& folder, std::string* why = nullptr);

// Where this process keeps its lock and pid files: the machine-wide folder
// when it is this user's own, else a private folder of the user's (another
// user's tools, such as a desktop's Admin beside the server of root).
std::filesystem::path GetOwnLockFolder();

// Opens (making it when missing) the file name in folder, a folder and file
// of this user's alone (see IsOwnLockFolder), with mode; -1 otherwise.
int OpenOwnLockFile(const std::filesystem::path& folder, const std::string& name, mode_t mode);

// A machine-wide mutex known by name: an flock()ed file of that name in the
// lock folder. The kernel drops the flock when its holder dies, so a mutex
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
