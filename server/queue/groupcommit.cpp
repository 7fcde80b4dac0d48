#include "server/queue/groupcommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/fileio.h"

namespace fs = std::filesystem;

namespace {
// Threads that run syncs at the same time as the caller's own: syncs made
// one after another each wait for a commit of the journal (or a flush of the
// disk's cache), while syncs waiting at the same moment share one. A worker
// is started whenever none is idle, so a sync never queues behind another;
// past the limit the caller runs the sync itself.
class CSyncWorkers {
  public:
    // False when no worker can take the job now.
    bool TryPost(std::function<void()> job) {
        std::lock_guard guard(m_lock);
        if (m_idle > m_jobs.size()) {
            m_jobs.push_back(std::move(job));
            m_wake.notify_one();
            return true;
        }
        if (m_threads >= MaxThreads)
            return false;
        try {
            std::thread([this] { Work(); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        ++m_threads;
        m_jobs.push_back(std::move(job));
        return true;
    }

  private:
    static constexpr size_t MaxThreads = 128;

    void Work() {
        std::unique_lock lock(m_lock);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            --m_idle;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    size_t m_idle = 0;
    size_t m_threads = 0;
};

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
    std::vector<std::function<bool()>> syncs;
    for (auto& entry : folders)
        syncs.push_back([&entry] { return entry.second = SyncPath(entry.first, false); });
    RunTogether(syncs);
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

} // namespace

bool RunTogether(const std::vector<std::function<bool()>>& jobs) {
    // Never destroyed: detached workers wait on it until the process ends.
    static auto* workers = new CSyncWorkers;
    struct Waiting {
        std::mutex lock;
        std::condition_variable done;
        size_t running = 0;
        bool ok = true;
    } waiting;
    bool ok = true;
    for (size_t i = 0; i + 1 < jobs.size(); ++i) {
        {
            std::lock_guard guard(waiting.lock);
            ++waiting.running;
        }
        const auto& job = jobs[i];
        bool posted = workers->TryPost([&waiting, &job] {
            bool jobOk = job();
            std::lock_guard guard(waiting.lock);
            waiting.ok = waiting.ok && jobOk;
            if (--waiting.running == 0)
                waiting.done.notify_all();
        });
        if (!posted) {
            {
                std::lock_guard guard(waiting.lock);
                --waiting.running;
            }
            ok = job() && ok;
        }
    }
    if (!jobs.empty())
        ok = jobs.back()() && ok;
    std::unique_lock lock(waiting.lock);
    waiting.done.wait(lock, [&waiting] { return waiting.running == 0; });
    return ok && waiting.ok;
}

bool SyncFilesShared(const std::vector<fs::path>& files, const std::vector<fs::path>& folders) {
    // A descriptor opened after the write still reports a write-back error
    // nobody has seen yet.
    std::vector<int> fds;
    bool ok = true;
    for (const auto& file : files) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ok = ok && fd >= 0;
        if (fd >= 0)
            fds.push_back(fd);
    }
    ok = ok && SyncDescriptorsShared(fds, folders);
    for (int fd : fds)
        ok = ::close(fd) == 0 && ok;
    return ok;
}

bool SyncDescriptorsShared(const std::vector<int>& files, const std::vector<fs::path>& folders) {
    std::map<FilesystemSyncs*, Request> requests;
    for (const auto& folder : folders) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return false;
        requests[SyncsFor(st.st_dev)].folders.push_back(folder);
    }
    // Write-back of every file is started first, so that one commit covers
    // them all.
    for (int fd : files)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    // Each writer syncs its own files, alongside the other writers, and the
    // folders' names with them: the names were made before this call, and
    // the caller counts on neither until both are on disk.
    std::vector<std::function<bool()>> syncs;
    for (int fd : files)
        syncs.push_back([fd] { return ::fdatasync(fd) == 0; });
    for (auto& entry : requests)
        syncs.push_back([&entry] { return SyncOn(entry.first, entry.second); });
    return RunTogether(syncs);
}

bool SyncShared(const fs::path& folder) {
    return SyncFilesShared({}, {folder});
}

bool SyncShared(const std::vector<fs::path>& folders) {
    return SyncFilesShared({}, folders);
}
