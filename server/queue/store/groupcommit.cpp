#include "server/queue/store/groupcommit.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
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

// One round of syncs of one folder: the callers that changed names there
// before it started.
struct Round {
    fs::path folder;
    bool started = false;
    bool done = false;
    bool ok = true;
    // The callers who joined it, each waiting on a signal of its own: a
    // round's end wakes only those it concerns.
    std::vector<std::condition_variable*> waiters;
};

// Rounds of one folder run one after another: a round already running may
// have started before a caller's change, so the caller waits for the next.
// Rounds of different folders run at the same time.
struct FolderRounds {
    bool running = false;
    // The round callers join now; it starts once the running one is over.
    std::shared_ptr<Round> open;
};

std::mutex RoundsLock;
std::map<fs::path, FolderRounds>& Folders() {
    static auto* folders = new std::map<fs::path, FolderRounds>;
    return *folders;
}

// Syncs the folders of the rounds this caller starts, all at once.
void RunRounds(const std::vector<std::shared_ptr<Round>>& rounds) {
    std::vector<std::unique_ptr<CFileDescriptor>> fds;
    std::vector<std::unique_ptr<CSyncsAtOnce>> syncs;
    for (const auto& round : rounds) {
        fds.push_back(std::make_unique<CFileDescriptor>(::open(round->folder.c_str(), O_RDONLY | O_CLOEXEC)));
        syncs.push_back(std::make_unique<CSyncsAtOnce>());
        syncs.back()->Start(fds.back()->Get(), false);
    }
    for (size_t i = 0; i < rounds.size(); ++i)
        rounds[i]->ok = syncs[i]->Wait() && fds[i]->Close();
}

// Returns once a round of each folder that started after this call is over.
bool SyncFolders(const std::vector<fs::path>& folders) {
    std::condition_variable signal;
    std::unique_lock lock(RoundsLock);
    std::vector<std::shared_ptr<Round>> mine;
    for (const auto& folder : folders) {
        FolderRounds& rounds = Folders()[folder];
        if (!rounds.open) {
            rounds.open = std::make_shared<Round>();
            rounds.open->folder = folder;
        }
        bool joined = false;
        for (const auto& round : mine)
            joined = joined || round == rounds.open;
        if (!joined) {
            mine.push_back(rounds.open);
            rounds.open->waiters.push_back(&signal);
        }
    }
    for (;;) {
        // Every round of ours whose folder is idle is started here, for
        // everyone who joined it.
        std::vector<std::shared_ptr<Round>> lead;
        for (const auto& round : mine) {
            if (round->started)
                continue;
            FolderRounds& rounds = Folders()[round->folder];
            if (!rounds.running) {
                round->started = true;
                rounds.running = true;
                rounds.open.reset();
                lead.push_back(round);
            }
        }
        if (!lead.empty()) {
            lock.unlock();
            RunRounds(lead);
            lock.lock();
            for (const auto& round : lead) {
                round->done = true;
                for (auto* waiter : round->waiters)
                    waiter->notify_one();
                FolderRounds& rounds = Folders()[round->folder];
                rounds.running = false;
                // The callers of the next round may start it now.
                if (rounds.open)
                    for (auto* waiter : rounds.open->waiters)
                        waiter->notify_one();
                else
                    Folders().erase(round->folder);
            }
            continue;
        }
        bool ok = true, done = true;
        for (const auto& round : mine) {
            done = done && round->done;
            ok = ok && round->ok;
        }
        if (done)
            return ok;
        signal.wait(lock);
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
    // Each writer syncs its own files, alongside the other writers, and the
    // folders' names with them: the names were made before this call, and
    // the caller counts on neither until both are on disk.
    CSyncsAtOnce syncs;
    for (int fd : files)
        syncs.Start(fd, true);
    bool ok = folders.empty() || SyncFolders(folders);
    return syncs.Wait() && ok;
}

bool SyncShared(const fs::path& folder) {
    return SyncFilesShared({}, {folder});
}

bool SyncShared(const std::vector<fs::path>& folders) {
    return SyncFilesShared({}, folders);
}
