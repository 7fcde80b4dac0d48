#include "common/threads.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>

using namespace std::chrono_literals;

TEST(Threads, StartRunsAndJoins) {
    std::atomic<int> ran{0};
    auto t = StartThread([&](const CStopToken&) { ran = 1; });
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->Join(5s));
    EXPECT_TRUE(t->Finished());
    EXPECT_EQ(ran, 1);
    EXPECT_NE(t->Id(), std::thread::id());
}

TEST(Threads, EscapingExceptionEndsOnlyThatThread) {
    auto t = StartThread([](const CStopToken&) { throw std::runtime_error("boom"); });
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->Join(5s));
}

TEST(Threads, ReapKeepsRunningAndRemovesEnded) {
    CThreadList list;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 3; ++i)
        list.Add(StartThread([released](const CStopToken&) { released.wait(); }));
    auto quick = StartThread([](const CStopToken&) {});
    ASSERT_TRUE(quick->Join(5s));
    list.Add(quick);

    EXPECT_EQ(ReapFinishedThreads(list), 1u);
    EXPECT_EQ(list.Size(), 3u);
    EXPECT_EQ(ReapFinishedThreads(list), 0u);
    EXPECT_EQ(list.Size(), 3u);

    release.set_value();
    EXPECT_EQ(TerminateThreads(list, 5s), 0u);
    EXPECT_EQ(list.Size(), 0u);
}

TEST(Threads, TerminateStopsWorkersCooperatively) {
    CThreadList list;
    std::atomic<int> stopped{0};
    for (int i = 0; i < 4; ++i) {
        list.Add(StartThread([&](const CStopToken& stop) {
            while (!stop.WaitForStop(10s)) {
            }
            ++stopped;
        }));
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TerminateThreads(list, 5s), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(stopped, 4);
    EXPECT_EQ(list.Size(), 0u);
}

TEST(Threads, WakeActionUnblocksASessionInRecv) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CThreadList list;
    std::atomic<bool> woke{false};
    std::promise<void> waiting;
    list.Add(StartThread([&](const CStopToken& stop) {
        int fd = fds[0];
        stop.SetWakeAction([fd] { shutdown(fd, SHUT_RDWR); });
        waiting.set_value();
        char c;
        woke = recv(fd, &c, 1, 0) == 0; // blocks until the stopper shuts it down
    }));
    waiting.get_future().wait();
    EXPECT_EQ(TerminateThreads(list, 5s), 0u);
    EXPECT_TRUE(woke);
    close(fds[0]);
    close(fds[1]);
}

TEST(Threads, StopBeforeTheWakeActionStillWakes) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::promise<void> stopped;
    std::shared_future<void> stopDone = stopped.get_future().share();
    std::atomic<bool> woke{false};
    auto t = StartThread([&, stopDone](const CStopToken& stop) {
        stopDone.wait(); // the stop arrives before the action is installed
        int fd = fds[0];
        stop.SetWakeAction([fd] { shutdown(fd, SHUT_RDWR); });
        char c;
        woke = recv(fd, &c, 1, 0) == 0;
    });
    ASSERT_TRUE(t);
    t->RequestStop();
    stopped.set_value();
    bool joined = t->Join(5s);
    EXPECT_TRUE(joined);
    if (!joined) {
        shutdown(fds[1], SHUT_RDWR); // release the thread so the test can end
        t->Join(5s);
    }
    EXPECT_TRUE(woke);
    close(fds[0]);
    close(fds[1]);
}

TEST(Threads, WorkerThatIgnoresTheFlagIsLeftNotKilled) {
    CThreadList list;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finishedNormally{false};
    auto t = StartThread([&, released](const CStopToken&) {
        released.wait();
        finishedNormally = true;
    });
    list.Add(t);
    EXPECT_EQ(TerminateThreads(list, 50ms), 1u);
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_TRUE(t->StopRequested());
    release.set_value();
    EXPECT_TRUE(t->Join(5s));
    EXPECT_TRUE(finishedNormally);
}

TEST(Threads, ArgumentlessSweepsCoverEveryList) {
    CThreadList a, b;
    auto quick = StartThread([](const CStopToken&) {});
    a.Add(quick);
    b.Add(StartThread([](const CStopToken& stop) { stop.WaitForStop(10s); }));
    ASSERT_TRUE(quick->Join(5s));
    ReapFinishedThreads();
    EXPECT_EQ(a.Size(), 0u);
    EXPECT_EQ(b.Size(), 1u);
    EXPECT_EQ(TerminateThreads(5s), 0u);
    EXPECT_EQ(b.Size(), 0u);
}
