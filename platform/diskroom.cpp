#include "platform/diskroom.h"

#include <sys/statvfs.h>
#include <unistd.h>

bool HasRoomFor(const std::filesystem::path& path, std::uint64_t bytes) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return false;
    const std::uint64_t blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
    // A file system without inode counts (f_files 0) has no limit on them.
    const bool inode = info.f_files == 0 || (::geteuid() == 0 ? info.f_ffree : info.f_favail) > 0;
    const std::uint64_t block = info.f_frsize != 0 ? info.f_frsize : 4096;
    return inode && blocks >= bytes / block + 1;
}
