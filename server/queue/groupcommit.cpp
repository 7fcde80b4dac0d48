#include "server/queue/groupcommit.h"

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
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    bool ok = true;
};

// The requests that one round of syncs covers.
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

// A file of a round: its descriptor between the two steps, then its result.
struct Target {
    int fd = -1;
    bool ok = false;
};

void RunBatch(Batch& batch) {
    std::map<fs::path, Target> files;
    std::map<fs::path, bool> folders;
    for (const Request* request : batch.requests) {
        for (const auto& file : request->files)
            files.try_emplace(file);
        for (const auto& folder : request->folders)
            folders.try_emplace(folder);
    }
    // Write-back of every file is started first: the first wait then commits
    // the journal once for all of them, and the later ones find it done.
    // A descriptor opened after the write still reports a write-back error
    // nobody has seen yet, so the writers close their own.
    for (auto& [file, target] : files)
        if ((target.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC)) >= 0)
            ::sync_file_range(target.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (auto& [file, target] : files) {
        target.ok = target.fd >= 0 && ::fdatasync(target.fd) == 0;
        target.ok = target.fd >= 0 && ::close(target.fd) == 0 && target.ok;
    }
    // Names after data: a name made durable never points at unwritten data.
    for (auto& [folder, ok] : folders)
        ok = SyncPath(folder, false);
    for (Request* request : batch.requests) {
        for (const auto& file : request->files)
            request->ok = request->ok && files[file].ok;
        for (const auto& folder : request->folders)
            request->ok = request->ok && folders[folder];
    }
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
} // namespace

bool SyncFilesShared(const std::vector<fs::path>& files, const std::vector<fs::path>& folders) {
    std::map<FilesystemSyncs*, Request> requests;
    auto add = [&](const fs::path& path, bool folder) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return false;
        Request& request = requests[SyncsFor(st.st_dev)];
        (folder ? request.folders : request.files).push_back(path);
        return true;
    };
    for (const auto& file : files)
        if (!add(file, false))
            return false;
    for (const auto& folder : folders)
        if (!add(folder, true))
            return false;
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
