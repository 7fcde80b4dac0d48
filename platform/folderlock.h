// One server per program folder, whatever the environment of each start: a
// write lock on "server.lock" inside the folder itself (0600, so only the
// folder's owner can open it and hold it). The lock belongs to the open file,
// not to a lock folder chosen from ZQ_LOCK_DIR or XDG_RUNTIME_DIR, and the
// kernel drops it when its holder dies. Others can test it without taking it.
#pragma once

#include <filesystem>
#include <sys/types.h>

class CFolderLock {
  public:
    explicit CFolderLock(std::filesystem::path folder);
    // Releases the lock (when held) by closing the file.
    ~CFolderLock();
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    // True when this process now holds the folder; the holder's pid is kept
    // in the file. False with errno EWOULDBLOCK when another process holds
    // it, or the reason the file cannot be had.
    bool Take();
    bool Held() const { return m_fd >= 0; }
    const std::filesystem::path& File() const { return m_file; }

  private:
    std::filesystem::path m_file;
    int m_fd = -1;
};

enum class FolderLockState { Free, Held, Unknown };

// Whether a process holds the folder's lock, tested without taking it (a
// start at the same moment is never refused because of the test). Unknown
// when the file cannot be read (another user's folder). holder: the pid the
// holder wrote, 0 when none can be read.
FolderLockState QueryFolderLock(const std::filesystem::path& folder, pid_t* holder = nullptr);
