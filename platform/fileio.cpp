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

bool WriteFileContent(int fd, const std::filesystem::path& source) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        if (!WriteAll(fd, {buffer, static_cast<size_t>(n)})) {
            ok = false;
            break;
        }
    }
    ::close(in);
    return ok;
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
