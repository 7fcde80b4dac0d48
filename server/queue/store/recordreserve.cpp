#include "server/queue/store/recordreserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/queue/store/queuefiles.h"

namespace fs = std::filesystem;

namespace {

// A status record is about 1 KB, plus some 300 bytes per recipient.
constexpr int SpareCount = 8;
constexpr off_t SpareSize = 64 * 1024;

fs::path SpareName(const fs::path& folder, int n) {
    // A dot name that no walker of the status folder takes for a message.
    return folder / (".reserve." + std::to_string(n));
}

std::mutex TopUpLock;
// A spare was taken, or could not be made, since all were last there.
std::atomic<bool> Short{true};

// Allocates size bytes of room for fd beyond its end.
bool Allocate(int fd, off_t size) {
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0 ||
           (errno == EOPNOTSUPP && ::posix_fallocate(fd, 0, size) == 0);
}

void TopUp(const fs::path& statusFolder) {
    // Made under a temporary name, so that a taker never finds a spare
    // whose room is still being allocated (and a crash leaves nothing that
    // start-up keeps).
    const fs::path making = statusFolder / ".reserve.tmp";
    for (int n = 0; n < SpareCount; ++n) {
        const fs::path spare = SpareName(statusFolder, n);
        struct stat st {};
        if (::stat(spare.c_str(), &st) == 0)
            continue;
        int fd = ::open(making.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        // The room is held beyond the end of the file: a record written
        // into it neither needs new room nor gives the rest back, so what
        // runs short of room beside it stays short.
        bool made = Allocate(fd, SpareSize);
        made = ::close(fd) == 0 && made;
        if (!made || !RenameNew(making, spare)) {
            ::unlink(making.c_str());
            return; // no room: the spares there are stay
        }
    }
    Short = false;
}

} // namespace

void KeepRecordReserve(const fs::path& statusFolder) {
    std::lock_guard guard(TopUpLock);
    Short = true;
    TopUp(statusFolder);
}

void RefillRecordReserve(const fs::path& statusFolder) {
    if (!Short)
        return;
    // One refill at a time; a record that finds one running goes on.
    std::unique_lock guard(TopUpLock, std::try_to_lock);
    if (guard.owns_lock())
        TopUp(statusFolder);
}

int TakeRecordReserve(const fs::path& target) {
    const fs::path folder = target.parent_path();
    for (int n = 0; n < SpareCount; ++n) {
        // The rename is the taking: two takers never get one spare.
        if (::rename(SpareName(folder, n).c_str(), target.c_str()) != 0)
            continue;
        Short = true;
        int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        ::unlink(target.c_str());
    }
    return -1;
}

int CountRecordReserve(const fs::path& statusFolder) {
    int count = 0;
    for (int n = 0; n < SpareCount; ++n)
        count += ::access(SpareName(statusFolder, n).c_str(), F_OK) == 0 ? 1 : 0;
    return count;
}

namespace {

// Rooms of the status folders released unused, open and with their room
// still allocated: the next claim takes one without a new name in the busy
// folder or new room from the disk. Only the rooms that records used are
// made again, as a record's temporary file would be.
struct IdleRoom {
    fs::path path;
    int fd = -1;
    off_t allocated = 0;
};
std::mutex IdleLock;
std::map<fs::path, std::vector<IdleRoom>> IdleRooms;
std::atomic<unsigned long> RoomNumber{0};
// A room grown for a long record goes back to the disk.
constexpr off_t LargestIdleRoom = 64 * 1024;

std::optional<IdleRoom> TakeIdleRoom(const fs::path& folder) {
    for (;;) {
        IdleRoom room;
        {
            std::lock_guard guard(IdleLock);
            auto it = IdleRooms.find(folder);
            if (it == IdleRooms.end() || it->second.empty())
                return std::nullopt;
            room = std::move(it->second.back());
            it->second.pop_back();
        }
        // One removed meanwhile (a start's sweep of an earlier run's
        // temporaries, the folder itself) holds no room a rename can use.
        struct stat st {};
        if (::fstat(room.fd, &st) == 0 && st.st_nlink > 0)
            return room;
        ::close(room.fd);
    }
}

void KeepIdleRoom(const fs::path& folder, IdleRoom room) {
    if (room.allocated <= LargestIdleRoom) {
        std::lock_guard guard(IdleLock);
        IdleRooms[folder].push_back(std::move(room));
        return;
    }
    ::close(room.fd);
    ::unlink(room.path.c_str());
}

} // namespace

CRecordRoom::CRecordRoom(const fs::path& status, size_t recordSize) {
    const fs::path folder = status.parent_path();
    const auto size = static_cast<off_t>(recordSize);
    // Room of its own first: the reserve is for when the disk has none.
    if (std::optional<IdleRoom> idle = TakeIdleRoom(folder)) {
        if (idle->allocated >= size || Allocate(idle->fd, size)) {
            m_path = std::move(idle->path);
            m_fd = idle->fd;
            m_allocated = std::max(idle->allocated, size);
            return;
        }
        KeepIdleRoom(folder, std::move(*idle));
    } else {
        // A name of this process: a start removes those of earlier runs.
        fs::path path =
            folder / (".room." + std::to_string(::getpid()) + "." + std::to_string(++RoomNumber) + ".tmp");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (Allocate(fd, size)) {
                m_path = std::move(path);
                m_fd = fd;
                m_allocated = size;
                return;
            }
            ::close(fd);
            ::unlink(path.c_str());
        }
    }
    m_path = folder / ("." + status.filename().string() + ".room.tmp");
    m_fd = TakeRecordReserve(m_path);
    m_spare = m_fd >= 0;
}

CRecordRoom::~CRecordRoom() {
    if (m_fd < 0)
        return;
    // Unused: room of its own waits for the next claim; a spare goes back
    // under a free spare name, so its room stays kept.
    if (!m_spare) {
        KeepIdleRoom(m_path.parent_path(), {m_path, m_fd, m_allocated});
        return;
    }
    ::close(m_fd);
    for (int n = 0; n < SpareCount; ++n)
        if (RenameNew(m_path, SpareName(m_path.parent_path(), n)))
            return;
    ::unlink(m_path.c_str());
}

int CRecordRoom::TakeFd() {
    return std::exchange(m_fd, -1);
}
