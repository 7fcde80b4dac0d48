#include "platform/lockfolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>

namespace {
// Under /run, which only root can write: no other user can make it first.
const char* const RootLockFolder = "/run/zanthquorvel";

// What keeps a folder from being one that only its owner (one of owners) controls; empty when
// nothing does.
std::string FolderProblem(const struct stat& st, bool rootToo) {
    if (!S_ISDIR(st.st_mode))
        return "not a folder";
    if (st.st_uid != ::geteuid() && !(rootToo && st.st_uid == 0))
        return "owned by another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by other users";
    return {};
}

// The folder itself, never a link in its place; -1 when it is not one that
// only this user (or root, when rootToo) controls.
int OpenFolder(const std::filesystem::path& folder, bool rootToo) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !FolderProblem(st, rootToo).empty()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Makes the folder readable by all and writable by its owner alone, whatever
// the umask; one of ours that others could write (as earlier versions made
// it) is closed.
void MakeLockFolder(const std::filesystem::path& folder) {
    const mode_t mode = 0755;
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    struct stat st {};
    if (::mkdir(folder.c_str(), mode) == 0 ||
        (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_ISVTX | S_IWGRP | S_IWOTH)) != 0))
        ::chmod(folder.c_str(), mode);
}

// A runtime folder of this user's alone, or empty: XDG_RUNTIME_DIR may be
// inherited from another user (su, runuser) or unset.
std::filesystem::path RuntimeFolder() {
    const char* env = std::getenv("XDG_RUNTIME_DIR");
    for (std::filesystem::path folder : {std::filesystem::path(env && *env == '/' ? env : ""),
                                         std::filesystem::path("/run/user/" + std::to_string(::geteuid()))}) {
        struct stat st {};
        if (!folder.empty() && ::lstat(folder.c_str(), &st) == 0 && FolderProblem(st, false).empty())
            return folder;
    }
    return {};
}

std::filesystem::path DefaultOwnFolder() {
    if (::geteuid() == 0)
        return RootLockFolder;
    std::filesystem::path runtime = RuntimeFolder();
    if (!runtime.empty())
        return runtime / "zanthquorvel";
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    return (ec ? std::filesystem::path("/tmp") : temp) / ("zanthquorvel-" + std::to_string(::geteuid()));
}
} // namespace

std::filesystem::path GetLockFolder() {
    const char* env = std::getenv("ZQ_LOCK_DIR");
    return (env && *env) ? std::filesystem::path(env) : std::filesystem::path(RootLockFolder);
}

bool IsOwnLockFolder(const std::filesystem::path& folder, std::string* why) {
    struct stat st {};
    std::string problem = ::lstat(folder.c_str(), &st) != 0 ? std::strerror(errno) : FolderProblem(st, false);
    if (why)
        *why = problem;
    return problem.empty();
}

std::filesystem::path GetOwnLockFolder() {
    const char* env = std::getenv("ZQ_LOCK_DIR");
    if (env && *env) {
        std::filesystem::path folder = env;
        MakeLockFolder(folder);
        if (IsOwnLockFolder(folder))
            return folder;
    }
    std::filesystem::path own = DefaultOwnFolder();
    MakeLockFolder(own);
    return own;
}

int OpenOwnLockFile(const std::filesystem::path& folder, const std::string& name, mode_t mode) {
    int dir = OpenFolder(folder, false);
    if (dir < 0)
        return -1;
    int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    int error = errno;
    ::close(dir);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 07777) != mode)
        (void)::fchmod(fd, mode);
    return fd;
}

int OpenTrustedFile(const std::filesystem::path& folder, const std::string& name) {
    int dir = OpenFolder(folder, true);
    if (dir < 0)
        return -1;
    // Non-blocking: a fifo planted by root or this user must not hang the reader either.
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    ::close(dir);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
