#include "server/queue/pass/deliverypool.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "common/workerpool.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/queue/delivery/hostlimit.h"
#include "server/queue/pass/placewait.h"
#include "server/queue/pass/queueprocess.h"
#include "server/queue/pass/unrecordedresults.h"

namespace {
// A local delivery spends most of its time waiting for folder syncs, which
// the deliveries of the moment share: with more of them at once, each sync
// covers more.
constexpr size_t DefaultWorkers = 32;
constexpr size_t MaxWorkersSetting = 100;
// Paths only: a long list costs little, and the scans find what does not fit.
constexpr size_t MaxWaiting = 10000;
// A worker without work for this long ends; the next message starts one again.
constexpr auto IdleTime = std::chrono::seconds(5);

size_t ScanShare(size_t workers) {
    return std::max<size_t>(1, workers / 4);
}

// Remote talks may hold all but a quarter of the workers for new mail:
// however slow the far hosts, local mail finds workers.
size_t TalkShare(size_t workers) {
    return workers - workers / 4;
}

struct Pools {
    std::shared_ptr<CWorkerPool> fresh =
        CWorkerPool::Create(DefaultWorkers, MaxWaiting, &DeliveryThreads, IdleTime);
    std::shared_ptr<CWorkerPool> scan =
        CWorkerPool::Create(ScanShare(DefaultWorkers), MaxWaiting, &DeliveryThreads, IdleTime);
    // Status paths handed over and not taken yet.
    std::mutex lock;
    std::set<std::string> waiting;
    // A submission holds it shared for its whole length, so that once a
    // stop has closed the pools no worker thread can be added behind the
    // stop's back.
    std::shared_mutex gate;
    bool closed = false;
    // The waiting list was found full (and said so in the log).
    std::atomic<bool> freshFull{false}, scanFull{false};
};

// Never destroyed: workers may still run while the program ends.
Pools& ThePools() {
    static Pools* pools = new Pools;
    return *pools;
}

void Run(const DeliveryJob& job, const CStopToken& stop) {
    {
        Pools& p = ThePools();
        std::lock_guard guard(p.lock);
        p.waiting.erase(job.status.string());
    }
    // A stopping queue leaves what still waits to the next start's scan.
    if (!stop.StopRequested() && !DeliveriesClosed())
        ProcessQueuedMessage(job.status, job.header, job.msg, job.immediate);
    // A worker may wait long for its next message (or outlive the library
    // at exit): what the TLS and random code keep per thread goes now.
    OPENSSL_thread_stop();
    DecrementQueueWorkers();
}
} // namespace

void SetDeliveryPoolSize(int configured) {
    size_t workers =
        configured <= 0 ? DefaultWorkers : std::min(static_cast<size_t>(configured), MaxWorkersSetting);
    ThePools().fresh->SetMaxWorkers(workers);
    ThePools().scan->SetMaxWorkers(ScanShare(workers));
    SetRemoteTalkLimit(TalkShare(workers));
}

size_t DeliveryPoolSize() {
    return ThePools().fresh->MaxWorkers();
}

size_t ScanPoolSize() {
    return ThePools().scan->MaxWorkers();
}

size_t RunningDeliveryWorkers() {
    return ThePools().fresh->Workers() + ThePools().scan->Workers();
}

size_t WaitingDeliveries() {
    return ThePools().fresh->Waiting() + ThePools().scan->Waiting();
}

DeliverySubmit SubmitDelivery(const DeliveryJob& job) {
    Pools& p = ThePools();
    std::shared_lock gate(p.gate);
    if (p.closed)
        return DeliverySubmit::Waiting;
    std::string name = job.status.string();
    {
        std::lock_guard guard(p.lock);
        if (!p.waiting.insert(name).second)
            return DeliverySubmit::Taken;
    }
    IncrementQueueWorkers();
    CWorkerPool& pool = job.immediate ? *p.fresh : *p.scan;
    std::atomic<bool>& full = job.immediate ? p.freshFull : p.scanFull;
    if (pool.Submit([job](const CStopToken& stop) { Run(job, stop); })) {
        full = false;
        return DeliverySubmit::Taken;
    }
    {
        std::lock_guard guard(p.lock);
        p.waiting.erase(name);
    }
    DecrementQueueWorkers();
    if (pool.Waiting() < MaxWaiting)
        return DeliverySubmit::NoThread;
    // Told once while it stays full: a large backlog is no fault.
    if (!full.exchange(true))
        WriteLog(QueueLog, "%zu messages wait for a delivery worker: further ones wait for the queue scan",
                 MaxWaiting);
    return DeliverySubmit::Waiting;
}

void CloseDeliveries() {
    Pools& p = ThePools();
    std::unique_lock gate(p.gate);
    p.closed = true;
}

bool DeliveriesClosed() {
    Pools& p = ThePools();
    std::shared_lock gate(p.gate);
    return p.closed;
}

size_t StopDeliveries(std::chrono::steady_clock::time_point cutOff,
                      std::chrono::steady_clock::time_point deadline) {
    CloseDeliveries();
    // No connection starts any more, and those under way are cut at once
    // and deferred (the peer took nothing), again and again as one may have
    // been opening meanwhile; the messages that wait for a place stay in
    // the queue. A message sent whole waits for its reply until the cut-off:
    // the peer may be taking it, and a cut would send it twice. Local
    // deliveries finish and record their results.
    CloseHostPlaces();
    ForgetPlaceWaits();
    using Clock = std::chrono::steady_clock;
    do
        InterruptHostConnections(Clock::now() >= cutOff);
    while (!WaitForQueueIdle(200) && Clock::now() < deadline);
    // Closed first: every worker and scan there is now is in the list.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    size_t running = TerminateThreads(DeliveryThreads, std::max(left, std::chrono::milliseconds(1000)));
    if (running != 0)
        return running;
    // Results a full disk kept in memory would be lost with the process.
    if (size_t unrecorded = RecordUnrecordedResults(); unrecorded != 0)
        WriteLog(SystemLog,
                 "No room to record the delivery results of %zu queued messages: their recipients may get "
                 "them again after the restart.",
                 unrecorded);
    return 0;
}

void OpenDeliveries() {
    OpenHostPlaces();
    Pools& p = ThePools();
    std::unique_lock gate(p.gate);
    p.closed = false;
}
