#include "platform/lockfolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>
#include <vector>

#include "platform/fileio.h"
#include "platform/registry.h"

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

// Makes the folder when missing, readable by all and writable by this user
// alone, whatever the umask. A folder that is there already is never changed:
// it may be a shared one (/tmp, /run/lock) or another user's; it is used as it
// stands or not at all.
void MakeLockFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0)
        return;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid())
        (void)::fchmod(fd, 0755);
    if (fd >= 0)
        ::close(fd);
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

std::filesystem::path TempFolder() {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : temp;
}

std::string UserFolderName() {
    return "zanthquorvel-" + std::to_string(::geteuid());
}

std::filesystem::path DefaultOwnFolder() {
    if (::geteuid() == 0)
        return RootLockFolder;
    std::filesystem::path runtime = RuntimeFolder();
    if (!runtime.empty())
        return runtime / "zanthquorvel";
    return TempFolder() / UserFolderName();
}

// A new folder of this user's alone under a name made at random, which no one
// can foresee and make first; empty when none can be made.
std::filesystem::path MakePrivateFolder() {
    std::string name = (TempFolder() / (UserFolderName() + ".XXXXXX")).string();
    return ::mkdtemp(name.data()) ? std::filesystem::path(name) : std::filesystem::path();
}

// The private folders this user made in the temporary folder, by name.
std::vector<std::filesystem::path> PrivateFolders() {
    std::vector<std::filesystem::path> found;
    const std::string prefix = UserFolderName() + ".";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(TempFolder(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && IsOwnLockFolder(entry.path()))
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Where this user keeps his locks when another user holds his default folder
// (made it first, or put a link there). The name the first start made at
// random is kept in the user's configuration folder, under the lock of that
// record, so every later start of his, and every one at the same time, takes
// the same folder. Without a configuration folder of his: the first private
// folder of his in the temporary folder, or a new one.
std::filesystem::path PrivateLockFolder() {
    const std::filesystem::path config = platform::RegistryHiveRoot(platform::RegistryHive::CurrentUser);
    std::error_code ec;
    std::filesystem::create_directories(config, ec);
    int record = IsOwnLockFolder(config) ? OpenOwnLockFile(config, ".lockfolder", 0600) : -1;
    if (record < 0) {
        std::vector<std::filesystem::path> found = PrivateFolders();
        return found.empty() ? MakePrivateFolder() : found.front();
    }
    CFileDescriptor held(record);
    while (::flock(record, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string text(4096, '\0');
    ssize_t got = ::pread(record, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::filesystem::path recorded = text;
    // After a restart the temporary folder may have been emptied: the same name is made again.
    if (recorded.is_absolute() &&
        (IsOwnLockFolder(recorded) || (::mkdir(recorded.c_str(), 0700) == 0 && IsOwnLockFolder(recorded))))
        return recorded;
    std::filesystem::path made = MakePrivateFolder();
    if (!made.empty() &&
        (::ftruncate(record, 0) != 0 || ::pwrite(record, made.c_str(), made.string().size(), 0) < 0))
        return {};
    return made;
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
    if (IsOwnLockFolder(own))
        return own;
    std::filesystem::path fallback = PrivateLockFolder();
    return fallback.empty() ? own : fallback;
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
