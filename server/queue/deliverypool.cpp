#include "server/queue/deliverypool.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "common/threads.h"
#include "server/foundation/serverstate.h"
#include "server/queue/queueprocess.h"

namespace fs = std::filesystem;

namespace {
constexpr size_t DefaultWorkers = 16;
constexpr size_t MaxWorkersSetting = 100;
// Paths only: a long list costs little, and the scans find what does not fit.
constexpr size_t MaxWaiting = 10000;
// A worker without work for this long ends; the next message starts one again.
constexpr auto IdleTime = std::chrono::seconds(5);

std::atomic<size_t> PoolSize{DefaultWorkers};

struct Pool {
    std::mutex lock;
    std::condition_variable work;
    std::deque<DeliveryJob> waiting;
    std::set<std::string> waitingNames;
    size_t workers = 0;
    size_t idle = 0;
};

// Never destroyed: workers may still wait on it while the program ends.
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

void Run(const DeliveryJob& job) {
    ProcessQueuedMessage(job.status, job.header, job.msg, job.immediate);
}

void Worker(const CStopToken& stop) {
    Pool& p = ThePool();
    stop.SetWakeAction([&p] {
        std::lock_guard guard(p.lock);
        p.work.notify_all();
    });
    std::unique_lock guard(p.lock);
    for (;;) {
        ++p.idle;
        bool got =
            p.work.wait_for(guard, IdleTime, [&] { return !p.waiting.empty() || stop.StopRequested(); });
        --p.idle;
        if (!got || stop.StopRequested())
            break;
        DeliveryJob job = std::move(p.waiting.front());
        p.waiting.pop_front();
        p.waitingNames.erase(job.status.string());
        guard.unlock();
        Run(job);
        // A worker may wait long for its next message (or outlive the
        // library at exit): what the TLS and random code keep per thread goes now.
        OPENSSL_thread_stop();
        DecrementQueueWorkers();
        guard.lock();
    }
    --p.workers;
    // The last worker of a stopping queue leaves the rest to the next start's scan.
    if (p.workers == 0 && stop.StopRequested()) {
        for (size_t i = 0; i < p.waiting.size(); ++i)
            DecrementQueueWorkers();
        p.waiting.clear();
        p.waitingNames.clear();
    }
}
} // namespace

void SetDeliveryPoolSize(int configured) {
    PoolSize =
        configured <= 0 ? DefaultWorkers : std::min(static_cast<size_t>(configured), MaxWorkersSetting);
}

size_t DeliveryPoolSize() {
    return PoolSize;
}

size_t RunningDeliveryWorkers() {
    Pool& p = ThePool();
    std::lock_guard guard(p.lock);
    return p.workers;
}

size_t WaitingDeliveries() {
    Pool& p = ThePool();
    std::lock_guard guard(p.lock);
    return p.waiting.size();
}

bool SubmitDelivery(const DeliveryJob& job) {
    size_t size = DeliveryPoolSize();
    Pool& p = ThePool();
    std::lock_guard guard(p.lock);
    if (p.waitingNames.count(job.status.string()))
        return true;
    if (p.waiting.size() >= MaxWaiting)
        return false;
    if (p.waiting.size() + 1 > p.idle && p.workers < size) {
        auto thread = StartThread(Worker);
        if (thread) {
            ++p.workers;
            DeliveryThreads.Add(thread);
        } else if (p.workers == 0) {
            return false;
        }
    }
    p.waiting.push_back(job);
    p.waitingNames.insert(job.status.string());
    IncrementQueueWorkers();
    p.work.notify_one();
    return true;
}
