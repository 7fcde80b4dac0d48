#include "server/queue/store/recordreserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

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

} // namespace

void KeepRecordReserve(const fs::path& statusFolder) {
    std::lock_guard guard(TopUpLock);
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
        bool made = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, SpareSize) == 0 ||
                    (errno == EOPNOTSUPP && ::posix_fallocate(fd, 0, SpareSize) == 0);
        made = ::close(fd) == 0 && made;
        if (!made || !RenameNew(making, spare)) {
            ::unlink(making.c_str());
            return; // no room: the spares there are stay
        }
    }
}

int TakeRecordReserve(const fs::path& target) {
    const fs::path folder = target.parent_path();
    for (int n = 0; n < SpareCount; ++n) {
        // The rename is the taking: two takers never get one spare.
        if (::rename(SpareName(folder, n).c_str(), target.c_str()) != 0)
            continue;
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
