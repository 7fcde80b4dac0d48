#include "server/queue/groupcommit.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "server/queue/queuefiles.h"

namespace fs = std::filesystem;

namespace {
// The callers that one sync covers.
struct Batch {
    bool started = false;
    bool done = false;
    bool ok = false;
};

struct FolderSyncs {
    std::mutex lock;
    std::condition_variable finished;
    bool running = false;
    // The batch callers join now; it starts once the running sync is over.
    std::shared_ptr<Batch> open;
};

FolderSyncs& SyncsFor(const fs::path& folder) {
    static std::mutex mapLock;
    // Few folders (queue status, mailbox folders), kept for the process's life.
    static auto* folders = new std::map<std::string, std::unique_ptr<FolderSyncs>>;
    std::lock_guard guard(mapLock);
    auto& entry = (*folders)[folder.lexically_normal().string()];
    if (!entry)
        entry = std::make_unique<FolderSyncs>();
    return *entry;
}
} // namespace

bool SyncFolderShared(const fs::path& folder) {
    FolderSyncs& syncs = SyncsFor(folder);
    std::unique_lock lock(syncs.lock);
    if (!syncs.open)
        syncs.open = std::make_shared<Batch>();
    std::shared_ptr<Batch> batch = syncs.open;
    for (;;) {
        if (batch->done)
            return batch->ok;
        if (!syncs.running && !batch->started) {
            // This caller syncs for everyone in its batch.
            batch->started = true;
            syncs.open.reset();
            syncs.running = true;
            lock.unlock();
            bool ok = SyncFolder(folder);
            lock.lock();
            batch->ok = ok;
            batch->done = true;
            syncs.running = false;
            syncs.finished.notify_all();
            return ok;
        }
        syncs.finished.wait(lock);
    }
}
