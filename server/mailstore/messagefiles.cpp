#include "server/mailstore/messagefiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/strutil.h"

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

void StoredMessageScan::Add(std::string_view data) {
    for (char c : data) {
        if (m_lineStart && c == '.')
            ++dotLines;
        if (c == '\n' && m_last != '\r')
            ++bareLf;
        m_lineStart = c == '\n';
        m_last = c;
    }
    bytes += static_cast<std::int64_t>(data.size());
    tail.append(data.substr(data.size() - std::min(data.size(), TailBytes)));
    if (tail.size() > TailBytes)
        tail.erase(0, tail.size() - TailBytes);
}

namespace {

StoredMessageScan ScanOpenFile(int fd) {
    StoredMessageScan scan;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        scan.Add(std::string_view(buffer, static_cast<size_t>(n)));
    }
    ::close(fd);
    return scan;
}

// Whether tail ends with the store's end line: "." CR LF on a line of its own.
bool EndsWithEndLine(std::string_view tail, std::uint64_t bytes) {
    return tail.ends_with(".\r\n") && (bytes == 3 || (tail.size() >= 4 && tail[tail.size() - 4] == '\n'));
}

// The message text's length and last bytes, and whether an end line followed it.
struct StoredText {
    std::uint64_t bytes;
    std::string_view tail;
    bool endLine;
};

StoredText TextOf(std::string_view tail, std::uint64_t bytes) {
    if (tail.size() == 11 && ToLower(tail) == "\r\n.\r\nquit\r\n") {
        bytes -= 6;
        tail.remove_suffix(6);
    }
    if (!EndsWithEndLine(tail, bytes))
        return {bytes, tail, false};
    return {bytes - 3, tail.substr(0, tail.size() - 3), true};
}

} // namespace

std::uint64_t StoredTextLength(std::string_view tail, std::uint64_t bytes) {
    return TextOf(tail, bytes).bytes;
}

std::int64_t ClientOctets(const StoredMessageScan& scan) {
    // The end line's dot is no stuffing; its ".\r\n" is dropped.
    if (EndsWithEndLine(scan.tail, static_cast<std::uint64_t>(scan.bytes)))
        return scan.bytes - 3 - (scan.dotLines - 1);
    return scan.bytes - scan.dotLines;
}

std::int64_t LineOctets(const StoredMessageScan& scan) {
    const StoredText text = TextOf(scan.tail, static_cast<std::uint64_t>(scan.bytes));
    std::int64_t octets =
        static_cast<std::int64_t>(text.bytes) - (scan.dotLines - (text.endLine ? 1 : 0)) + scan.bareLf;
    if (text.bytes > 0 && !text.tail.empty() && text.tail.back() != '\n')
        octets += 2; // POP3 ends the last line
    return std::max<std::int64_t>(octets, 0);
}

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
