#include "server/mailstore/messagefiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::vector<ListedMessageFile> ListMessageDirectory(const std::filesystem::path& directory) {
    std::vector<ListedMessageFile> listed;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return listed;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || entry->d_name[0] == '\0')
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st {};
            regular = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            listed.push_back({entry->d_name, static_cast<std::uint64_t>(entry->d_ino)});
    }
    ::closedir(dir);
    return listed;
}

namespace {

StoredMessageScan ScanOpenFile(int fd) {
    StoredMessageScan scan;
    char buffer[65536];
    bool lineStart = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (lineStart && buffer[i] == '.')
                ++scan.dotLines;
            lineStart = buffer[i] == '\n';
        }
        scan.bytes += n;
        const size_t keep = std::min(static_cast<size_t>(n), StoredMessageScan::TailBytes);
        scan.tail.append(buffer + n - keep, keep);
        if (scan.tail.size() > StoredMessageScan::TailBytes)
            scan.tail.erase(0, scan.tail.size() - StoredMessageScan::TailBytes);
    }
    ::close(fd);
    return scan;
}

} // namespace

std::optional<StoredMessageScan> ScanStoredMessage(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return ScanOpenFile(fd);
}

std::optional<StoredMessageScan> ScanStoredMessageAt(int dirFd, const std::string& name) {
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return ScanOpenFile(fd);
}

bool RenameNoReplaceAt(int dirFd, const std::string& from, const std::string& to) {
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: link refuses an existing name too.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0)
        return false;
    ::unlinkat(dirFd, from.c_str(), 0);
    return true;
}
