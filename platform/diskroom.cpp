#include "platform/diskroom.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace {

enum class Probe { Room, NoRoom, Unknown };

// Takes bytes for a file that never has a name (gone at its close): what a
// write of that size would meet. Unknown where the file system cannot tell
// this way (no unnamed files, no allocation ahead of writing).
Probe ProbeRoom(const std::filesystem::path& path, std::uint64_t bytes) {
    int fd = ::open(path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == ENOSPC || errno == EDQUOT ? Probe::NoRoom : Probe::Unknown;
    // Not posix_fallocate: where the file system cannot allocate ahead it
    // would write the bytes.
    int error = ::fallocate(fd, 0, 0, static_cast<off_t>(bytes)) == 0 ? 0 : errno;
    ::close(fd);
    if (error == 0)
        return Probe::Room;
    return error == ENOSPC || error == EDQUOT ? Probe::NoRoom : Probe::Unknown;
}

} // namespace

bool HasRoomFor(const std::filesystem::path& path, std::uint64_t bytes) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return false;
    const bool root = ::geteuid() == 0;
    // A file system without inode counts (f_files 0) has no limit on them.
    if (info.f_files != 0 && (root ? info.f_ffree : info.f_favail) == 0)
        return false;
    const std::uint64_t block = info.f_frsize != 0 ? info.f_frsize : 4096;
    const std::uint64_t needed = bytes / block + 1;
    // What every writer may take is room for root too.
    if (info.f_bavail >= needed)
        return true;
    if (!root || info.f_bfree < needed)
        return false;
    // Root may take the blocks kept for it, but ext4 counts among the free
    // ones also clusters that no file data may use: only a write can tell.
    return ProbeRoom(path, bytes) != Probe::NoRoom;
}
