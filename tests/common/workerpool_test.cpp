#include "common/workerpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Holds every job until released, and records how many ran at once.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int running = 0, most = 0, done = 0;

    CWorkerPool::Job Job() {
        return [this](const CStopToken&) {
            std::unique_lock guard(lock);
            most = std::max(most, ++running);
            changed.notify_all();
            changed.wait(guard, [this] { return open; });
            --running;
            ++done;
            changed.notify_all();
        };
    }
    void Open() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    bool WaitFor(int count, std::chrono::seconds timeout = 10s) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, timeout, [&] { return done >= count; });
    }
    bool WaitRunning(int count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return running >= count; });
    }
};

} // namespace

TEST(WorkerPool, AtMostTheLimitRunAndTheRestWaitInOrder) {
    CThreadList threads;
    auto pool = CWorkerPool::Create(3, 20, &threads, 10s);
    Gate gate;
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(pool->Submit(gate.Job()));
    ASSERT_TRUE(gate.WaitRunning(3));
    EXPECT_EQ(pool->Workers(), 3u);
    EXPECT_EQ(pool->Waiting(), 9u);
    gate.Open();
    ASSERT_TRUE(gate.WaitFor(12));
    EXPECT_EQ(gate.most, 3);
    EXPECT_LE(threads.Size(), 3u);
    // Order: a pool of one runs jobs as they came.
    auto single = CWorkerPool::Create(1, 20, &threads, 10s);
    std::mutex lock;
    std::vector<int> order;
    std::atomic<int> finished{0};
    for (int i = 0; i < 8; ++i)
        single->Submit([&, i](const CStopToken&) {
            std::lock_guard guard(lock);
            order.push_back(i);
            ++finished;
        });
    while (finished < 8)
        std::this_thread::yield();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    TerminateThreads(threads, 5s);
}

TEST(WorkerPool, AFullWaitingListRefusesUntilAWorkerTakesAJob) {
    CThreadList threads;
    auto pool = CWorkerPool::Create(1, 2, &threads, 10s);
    Gate gate;
    ASSERT_TRUE(pool->Submit(gate.Job()));
    ASSERT_TRUE(gate.WaitRunning(1));
    EXPECT_TRUE(pool->Submit(gate.Job()));
    EXPECT_TRUE(pool->Submit(gate.Job()));
    EXPECT_FALSE(pool->Submit(gate.Job()));
    EXPECT_EQ(pool->Waiting(), 2u);
    gate.Open();
    ASSERT_TRUE(gate.WaitFor(3));
    EXPECT_TRUE(pool->Submit(gate.Job()));
    ASSERT_TRUE(gate.WaitFor(4));
    TerminateThreads(threads, 5s);
}

TEST(WorkerPool, AStopRunsWhatWaitsWithTheStopSeenAndIdleWorkersEnd) {
    CThreadList threads;
    auto pool = CWorkerPool::Create(1, 10, &threads, 10s);
    Gate gate;
    std::atomic<int> sawStop{0}, ran{0};
    std::atomic<bool> woken{false};
    ASSERT_TRUE(pool->Submit([&](const CStopToken& stop) {
        // The job's wake action reaches it while it blocks.
        stop.SetWakeAction([&] { woken = true, gate.Open(); });
        gate.Job()(stop);
    }));
    ASSERT_TRUE(gate.WaitRunning(1));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pool->Submit([&](const CStopToken& stop) {
            ++ran;
            if (stop.StopRequested())
                ++sawStop;
        }));
    EXPECT_EQ(TerminateThreads(threads, 5s), 0u);
    EXPECT_TRUE(woken);
    EXPECT_EQ(ran, 4);
    EXPECT_EQ(sawStop, 4);
    EXPECT_EQ(pool->Workers(), 0u);

    // Without work a worker ends after its idle time; the next job starts one.
    auto brief = CWorkerPool::Create(2, 10, &threads, 50ms);
    std::atomic<int> count{0};
    ASSERT_TRUE(brief->Submit([&](const CStopToken&) { ++count; }));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((count < 1 || brief->Workers() != 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(brief->Workers(), 0u);
    ASSERT_TRUE(brief->Submit([&](const CStopToken&) { ++count; }));
    while (count < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(count, 2);
    TerminateThreads(threads, 5s);
}
