#include "server/queue/store/groupcommit.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/fileio.h"

namespace fs = std::filesystem;

namespace {
// Syncs started at once: syncs made one after another each wait for a
// commit of the journal (or a flush of the disk's cache), while syncs waiting
// at the same moment share one. They run on the kernel's own workers (Linux
// AIO), so a writer needs no threads of ours to wait for several at a time.
// A sync the kernel does not take is made at once by the caller.
class CSyncsAtOnce {
  public:
    CSyncsAtOnce() = default;
    CSyncsAtOnce(const CSyncsAtOnce&) = delete;
    CSyncsAtOnce& operator=(const CSyncsAtOnce&) = delete;
    ~CSyncsAtOnce() { Wait(); }

    void Start(int fd, bool dataOnly) {
        if (fd < 0) {
            m_ok = false;
            return;
        }
        iocb request{};
        request.aio_fildes = static_cast<uint32_t>(fd);
        request.aio_lio_opcode = dataOnly ? IOCB_CMD_FDSYNC : IOCB_CMD_FSYNC;
        request.aio_data = reinterpret_cast<uint64_t>(this);
        iocb* requests[] = {&request};
        aio_context_t context = Context().id;
        if (context != 0 && ::syscall(SYS_io_submit, context, 1, requests) == 1)
            ++m_pending;
        else
            m_ok = (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 && m_ok;
    }

    // True when every sync started succeeded.
    bool Wait() {
        // Events of this thread's other batches may come first: each is
        // counted where it belongs (those batches wait further down the stack).
        while (m_pending > 0) {
            io_event events[16];
            long n = ::syscall(SYS_io_getevents, Context().id, 1, 16, events, nullptr);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Only a context that is no longer valid fails here.
                m_ok = false;
                m_pending = 0;
                break;
            }
            for (long i = 0; i < n; ++i) {
                auto* batch = reinterpret_cast<CSyncsAtOnce*>(events[i].data);
                batch->m_ok = batch->m_ok && events[i].res == 0;
                --batch->m_pending;
            }
        }
        return m_ok;
    }

  private:
    // One context per thread: its batches are waited for before the thread goes on.
    struct AioContext {
        aio_context_t id = 0;
        AioContext() {
            if (::syscall(SYS_io_setup, 32, &id) != 0)
                id = 0;
        }
        ~AioContext() {
            if (id != 0)
                ::syscall(SYS_io_destroy, id);
        }
    };
    static AioContext& Context() {
        thread_local AioContext context;
        return context;
    }

    size_t m_pending = 0;
    bool m_ok = true;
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
    std::map<fs::path, std::unique_ptr<CFileDescriptor>> folders;
    for (const Request* request : batch.requests)
        for (const auto& folder : request->folders)
            folders.emplace(folder, nullptr);
    // Each folder's sync tells its own result: one per batch.
    std::map<fs::path, std::unique_ptr<CSyncsAtOnce>> syncs;
    for (auto& [folder, fd] : folders) {
        fd = std::make_unique<CFileDescriptor>(::open(folder.c_str(), O_RDONLY | O_CLOEXEC));
        syncs[folder] = std::make_unique<CSyncsAtOnce>();
        syncs[folder]->Start(fd->Get(), false);
    }
    std::map<fs::path, bool> done;
    for (auto& [folder, sync] : syncs)
        done[folder] = sync->Wait() && folders[folder]->Close();
    for (Request* request : batch.requests)
        for (const auto& folder : request->folders)
            request->ok = request->ok && done[folder];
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
    CSyncsAtOnce syncs;
    for (int fd : files)
        syncs.Start(fd, true);
    bool ok = true;
    for (auto& [filesystem, request] : requests)
        ok = SyncOn(filesystem, request) && ok;
    return syncs.Wait() && ok;
}

bool SyncShared(const fs::path& folder) {
    return SyncFilesShared({}, {folder});
}

bool SyncShared(const std::vector<fs::path>& folders) {
    return SyncFilesShared({}, folders);
}
