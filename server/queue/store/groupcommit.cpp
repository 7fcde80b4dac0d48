#include "server/queue/store/groupcommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/fileio.h"

namespace fs = std::filesystem;

namespace {
// What one caller waits for on one filesystem.
struct Request {
    std::vector<fs::path> folders;
    bool ok = true;
};

// The requests that one round of folder syncs covers.
struct Batch {
    std::vector<Request*> requests;
    bool started = false;
    bool done = false;
};

// One stream of rounds per filesystem: a slow disk (a backup folder, say)
// never holds up the writers of another.
struct FilesystemSyncs {
    std::mutex lock;
    std::condition_variable finished;
    bool running = false;
    // The batch callers join now; it starts once the running round is over.
    std::shared_ptr<Batch> open;
};

FilesystemSyncs* SyncsFor(dev_t device) {
    static std::mutex mapLock;
    static auto* filesystems = new std::map<dev_t, std::unique_ptr<FilesystemSyncs>>;
    std::lock_guard guard(mapLock);
    auto& entry = (*filesystems)[device];
    if (!entry)
        entry = std::make_unique<FilesystemSyncs>();
    return entry.get();
}

void RunBatch(Batch& batch) {
    std::map<fs::path, bool> folders;
    for (const Request* request : batch.requests)
        for (const auto& folder : request->folders)
            folders.emplace(folder, false);
    for (auto& [folder, ok] : folders)
        ok = SyncPath(folder, false);
    for (Request* request : batch.requests)
        for (const auto& folder : request->folders)
            request->ok = request->ok && folders[folder];
}

bool SyncOn(FilesystemSyncs* syncs, Request& request) {
    std::unique_lock lock(syncs->lock);
    if (!syncs->open)
        syncs->open = std::make_shared<Batch>();
    std::shared_ptr<Batch> batch = syncs->open;
    batch->requests.push_back(&request);
    for (;;) {
        if (batch->done)
            return request.ok;
        if (!syncs->running && !batch->started) {
            // This caller syncs for everyone in its batch.
            batch->started = true;
            syncs->open.reset();
            syncs->running = true;
            lock.unlock();
            RunBatch(*batch);
            lock.lock();
            batch->done = true;
            syncs->running = false;
            syncs->finished.notify_all();
            return request.ok;
        }
        syncs->finished.wait(lock);
    }
}

// Each writer syncs its own files at once, alongside the other writers: the
// journal gathers syncs that wait at the same moment into one commit, while
// syncs made one after another by a single thread would each pay a flush of
// the disk's cache once that commit is done.
bool SyncOwnFiles(const std::vector<fs::path>& files) {
    std::vector<int> fds;
    // Write-back of every file is started first, so that one commit covers
    // them all. A descriptor opened after the write still reports a
    // write-back error nobody has seen yet.
    for (const auto& file : files) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        fds.push_back(fd);
    }
    bool ok = true;
    for (int fd : fds) {
        ok = fd >= 0 && ::fdatasync(fd) == 0 && ok;
        ok = (fd < 0 || ::close(fd) == 0) && ok;
    }
    return ok;
}
} // namespace

bool SyncFilesShared(const std::vector<fs::path>& files, const std::vector<fs::path>& folders) {
    // Names after data: a name made durable never points at unwritten data.
    if (!SyncOwnFiles(files))
        return false;
    std::map<FilesystemSyncs*, Request> requests;
    for (const auto& folder : folders) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return false;
        requests[SyncsFor(st.st_dev)].folders.push_back(folder);
    }
    bool ok = true;
    for (auto& [syncs, request] : requests)
        ok = SyncOn(syncs, request) && ok;
    return ok;
}

bool SyncShared(const fs::path& folder) {
    return SyncFilesShared({}, {folder});
}

bool SyncShared(const std::vector<fs::path>& folders) {
    return SyncFilesShared({}, folders);
}
