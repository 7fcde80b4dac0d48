#include "server/foundation/sessioncloser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DelayedCloser, ClosesAfterTheDelayInOrderOnOneThread) {
    CThreadList threads;
    CDelayedCloser closer(200ms, &threads);
    std::mutex lock;
    std::vector<int> order;
    std::vector<Clock::duration> waited;
    std::set<std::thread::id> ids;
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
        auto scheduled = Clock::now();
        closer.Schedule([&, i, scheduled] {
            std::lock_guard guard(lock);
            order.push_back(i);
            waited.push_back(Clock::now() - scheduled);
            ids.insert(std::this_thread::get_id());
            ++done;
        });
    }
    // Scheduling never waits for the pause.
    EXPECT_GE(closer.Pending(), 1u);
    auto deadline = Clock::now() + 10s;
    while (done < 20 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(done, 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_GE(waited[i], 200ms);
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(threads.Size(), 1u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(DelayedCloser, AStopClosesWhatWaitsAtOnceAndALaterCloseStillRuns) {
    CThreadList threads;
    CDelayedCloser closer(1h, &threads);
    std::atomic<int> closed{0};
    for (int i = 0; i < 5; ++i)
        closer.Schedule([&] { ++closed; });
    EXPECT_EQ(closed, 0);
    auto start = Clock::now();
    EXPECT_EQ(TerminateThreads(threads, 5s), 0u);
    EXPECT_EQ(closed, 5);
    EXPECT_LT(Clock::now() - start, 5s);
    // A new thread for the next one; the closer's end runs it without waiting.
    closer.Schedule([&] { ++closed; });
    EXPECT_EQ(threads.Size(), 1u);
    EXPECT_EQ(TerminateThreads(threads, 5s), 0u);
    EXPECT_EQ(closed, 6);
}
