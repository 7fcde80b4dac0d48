#include "platform/atomicwrite.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void SyncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text) {
    std::string pattern = target.string() + ".tmpXXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        // mkstemp makes the file 0600: keep the target's mode, or the usual one for a new file.
        struct stat st {};
        mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
        ::chmod(pattern.c_str(), mode);
        ok = ::rename(pattern.c_str(), target.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(pattern.c_str());
        return false;
    }
    SyncFolder(target.parent_path());
    return true;
}

} // namespace platform
