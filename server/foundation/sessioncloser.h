// Closes finished sessions after the short pause they keep before close, on
// one thread of its own, so that the pause holds no session worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/threads.h"

class CDelayedCloser {
  public:
    // Its thread is recorded in threads (which a stop sweeps); may be null.
    CDelayedCloser(std::chrono::milliseconds delay, CThreadList* threads);
    ~CDelayedCloser();
    CDelayedCloser(const CDelayedCloser&) = delete;
    CDelayedCloser& operator=(const CDelayedCloser&) = delete;

    // Runs close once the delay has passed, in the order given. A stop of the
    // thread runs every close still waiting at once; the next Schedule starts
    // a new thread. Without a thread the close runs here, after the delay.
    void Schedule(std::function<void()> close);
    size_t Pending() const;

  private:
    struct Entry {
        std::chrono::steady_clock::time_point due;
        std::function<void()> close;
    };
    // Shared with the thread, which may outlive this object at exit.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Entry> waiting;
        bool running = false;
        std::shared_ptr<CThread> thread;
    };
    static void Run(State& state, const CStopToken& stop);

    std::shared_ptr<State> m_state = std::make_shared<State>();
    const std::chrono::milliseconds m_delay;
    CThreadList* m_threads;
};

// The closer every service shares: 300 ms after a session's end.
CDelayedCloser& SessionCloser();
