#include "platform/atomicwrite.h"
#include "platform/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace platform {

namespace {

void SyncFolder(const std::filesystem::path& folder) {
    SyncPath(folder.empty() ? "." : folder, false);
}

mode_t PlainCreateMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Points "<path>.bak" at the current file. A hard link keeps the old content
// without copying it, as the new version gets a file of its own by rename.
bool BackupCurrentFile(const std::filesystem::path& path, mode_t mode) {
    std::filesystem::path backup = path;
    backup += ".bak";
    static std::atomic<unsigned> counter{0};
    std::filesystem::path link = path;
    link += ".bak.~" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    if (::link(path.c_str(), link.c_str()) == 0) {
        // The old file becomes the backup: it gets the mode of the new one.
        if (::chmod(link.c_str(), mode) == 0 && ::rename(link.c_str(), backup.c_str()) == 0)
            return true;
        ::unlink(link.c_str());
        return false;
    }
    if (errno == ENOENT)
        return true; // nothing to keep yet
    // A file system without hard links: copy.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return got == 0 && WriteFileAtomically(backup, text, {false, mode});
}

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsMkstempTail(std::string_view text) {
    return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text,
                         const AtomicWriteOptions& options) {
    std::string pattern = target.string() + ".~XXXXXX.tmp";
    int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkstemp makes the file 0600: keep the target's mode, or the one asked
    // for a new file.
    struct stat st {};
    mode_t mode;
    if (options.forceMode && options.newFileMode != 0)
        mode = options.newFileMode;
    else if (::stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    else
        mode = options.newFileMode != 0 ? options.newFileMode : PlainCreateMode();
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && options.keepBackup)
        ok = BackupCurrentFile(target, mode);
    if (ok)
        ok = ::rename(pattern.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(pattern.c_str());
        return false;
    }
    SyncFolder(target.parent_path());
    return true;
}

bool IsSaveTemporaryName(std::string_view name) {
    if (name.ends_with(".tmp")) {
        size_t mark = name.rfind(".~");
        if (mark != std::string_view::npos && mark > 0 && mark + 2 < name.size() - 4)
            return true;
    }
    // The names of earlier versions: "<name>.bak.<pid>.<n>",
    // "<name>.cfg.XXXXXX" and "<name>.tmpXXXXXX".
    size_t bak = name.rfind(".bak.");
    if (bak != std::string_view::npos && bak > 0) {
        std::string_view rest = name.substr(bak + 5);
        size_t dot = rest.find('.');
        if (dot != std::string_view::npos && IsDigits(rest.substr(0, dot)) && IsDigits(rest.substr(dot + 1)))
            return true;
    }
    size_t cfg = name.rfind(".cfg.");
    if (cfg != std::string_view::npos && cfg > 0 && IsMkstempTail(name.substr(cfg + 5)))
        return true;
    size_t tmp = name.rfind(".tmp");
    return tmp != std::string_view::npos && tmp > 0 && IsMkstempTail(name.substr(tmp + 4));
}

int RemoveStaleSaveTemporaries(const std::filesystem::path& folder, std::filesystem::file_time_type before) {
    int removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code fileError;
        if (!entry.is_regular_file(fileError) || !IsSaveTemporaryName(entry.path().filename().string()))
            continue;
        // A save running now in another process has a newer file.
        if (entry.last_write_time(fileError) < before && !fileError &&
            std::filesystem::remove(entry.path(), fileError))
            ++removed;
    }
    return removed;
}

} // namespace platform
