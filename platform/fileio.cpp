#include "platform/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

CFileDescriptor::~CFileDescriptor() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFileDescriptor::Close() {
    int fd = m_fd;
    m_fd = -1;
    return fd >= 0 && ::close(fd) == 0;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool SyncPath(const std::filesystem::path& path, bool dataOnly) {
    // A descriptor opened after the writes still reports a write-back error
    // nobody has seen yet.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0;
    return ::close(fd) == 0 && ok;
}
