#include "server/queue/store/sparefiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace {
std::mutex PoolLock;

// Spare names by folder; a folder's list only ever holds names of that folder.
std::map<fs::path, std::vector<fs::path>>& Pools() {
    static auto* pools = new std::map<fs::path, std::vector<fs::path>>;
    return *pools;
}

const std::string SparePrefix = ".spare.";

fs::path NewSpareName(const fs::path& folder) {
    static std::atomic<unsigned long> counter{0};
    return folder / (SparePrefix + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp");
}

bool Take(const fs::path& folder, fs::path& spare) {
    std::lock_guard guard(PoolLock);
    auto found = Pools().find(folder);
    if (found == Pools().end() || found->second.empty())
        return false;
    spare = found->second.back();
    found->second.pop_back();
    return true;
}

bool Give(const fs::path& spare) {
    std::lock_guard guard(PoolLock);
    auto& pool = Pools()[spare.parent_path()];
    if (pool.size() >= MaxSpares)
        return false;
    pool.push_back(spare);
    return true;
}

bool Room(const fs::path& folder) {
    std::lock_guard guard(PoolLock);
    auto found = Pools().find(folder);
    return found == Pools().end() || found->second.size() < MaxSpares;
}
} // namespace

int OpenNewFile(const fs::path& path, bool exclusive) {
    fs::path spare;
    while (Take(path.parent_path(), spare)) {
        int renamed = exclusive ? ::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
                                : ::rename(spare.c_str(), path.c_str());
        if (renamed != 0) {
            int error = errno;
            // The spare is gone (removed behind our back): try the next.
            if (error == ENOENT)
                continue;
            Give(spare);
            if (error == EEXIST) {
                errno = EEXIST;
                return -1;
            }
            // Any other failure: a file made afresh reports its own.
            break;
        }
        // Spares are empty already; the truncation only makes sure (on an
        // empty file it frees nothing and waits for no disk).
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0)
            return fd;
        ::unlink(path.c_str());
    }
    return ::open(path.c_str(), O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0644);
}

void RemoveFile(const fs::path& path) {
    if (Room(path.parent_path())) {
        fs::path spare = NewSpareName(path.parent_path());
        // Renamed before it is emptied: a crash never leaves an empty file
        // under a queue name. Emptied then: a spare never holds a message's text.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, spare.c_str(), RENAME_NOREPLACE) == 0) {
            if (::truncate(spare.c_str(), 0) != 0 || !Give(spare))
                ::unlink(spare.c_str());
            return;
        }
    }
    ::unlink(path.c_str());
}

fs::path LinkSpare(const fs::path& path) {
    if (!Room(path.parent_path()))
        return {};
    fs::path spare = NewSpareName(path.parent_path());
    return ::link(path.c_str(), spare.c_str()) == 0 ? spare : fs::path();
}

void KeepSpare(const fs::path& spare, bool replaced) {
    if (spare.empty())
        return;
    // Without the rename the spare is a name of the file still in place:
    // emptying it would empty that file.
    if (replaced && ::truncate(spare.c_str(), 0) == 0 && Give(spare))
        return;
    ::unlink(spare.c_str());
}

bool IsSpareName(const std::string& name) {
    return name.starts_with(SparePrefix) && name.ends_with(".tmp");
}
