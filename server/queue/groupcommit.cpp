#include "server/queue/groupcommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace {
// The callers that one sync covers.
struct Batch {
    bool started = false;
    bool done = false;
    bool ok = false;
};

struct FilesystemSyncs {
    std::mutex lock;
    std::condition_variable finished;
    // Kept open for the process's life: syncfs reports the write errors seen
    // since the descriptor was opened, so a fresh one could miss an error of
    // data written before it.
    int fd = -1;
    bool running = false;
    // The batch callers join now; it starts once the running sync is over.
    std::shared_ptr<Batch> open;
};

FilesystemSyncs* SyncsFor(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return nullptr;
    static std::mutex mapLock;
    // One entry per mounted filesystem the process writes mail to.
    static auto* filesystems = new std::map<dev_t, std::unique_ptr<FilesystemSyncs>>;
    std::lock_guard guard(mapLock);
    auto& entry = (*filesystems)[st.st_dev];
    if (!entry) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        entry = std::make_unique<FilesystemSyncs>();
        entry->fd = fd;
    }
    return entry.get();
}
} // namespace

namespace {
bool SyncOn(FilesystemSyncs* syncs) {
    std::unique_lock lock(syncs->lock);
    if (!syncs->open)
        syncs->open = std::make_shared<Batch>();
    std::shared_ptr<Batch> batch = syncs->open;
    for (;;) {
        if (batch->done)
            return batch->ok;
        if (!syncs->running && !batch->started) {
            // This caller syncs for everyone in its batch.
            batch->started = true;
            syncs->open.reset();
            syncs->running = true;
            lock.unlock();
            bool ok = ::syncfs(syncs->fd) == 0;
            lock.lock();
            batch->ok = ok;
            batch->done = true;
            syncs->running = false;
            syncs->finished.notify_all();
            return ok;
        }
        syncs->finished.wait(lock);
    }
}
} // namespace

bool SyncShared(const fs::path& folder) {
    FilesystemSyncs* syncs = SyncsFor(folder);
    return syncs && SyncOn(syncs);
}

bool SyncShared(const std::vector<fs::path>& folders) {
    std::set<FilesystemSyncs*> filesystems;
    for (const auto& folder : folders) {
        FilesystemSyncs* syncs = SyncsFor(folder);
        if (!syncs)
            return false;
        filesystems.insert(syncs);
    }
    bool ok = true;
    for (FilesystemSyncs* syncs : filesystems)
        ok = SyncOn(syncs) && ok;
    return ok;
}
