#include "server/foundation/sessioncloser.h"

#include <thread>

namespace {

void RunQuietly(const std::function<void()>& close) {
    try {
        close();
    } catch (...) {
    }
}

} // namespace

CDelayedCloser::CDelayedCloser(std::chrono::milliseconds delay, CThreadList* threads)
    : m_delay(delay), m_threads(threads) {}

CDelayedCloser::~CDelayedCloser() {
    std::shared_ptr<CThread> thread;
    {
        std::lock_guard guard(m_state->lock);
        thread = m_state->thread;
    }
    // The thread runs what still waits and ends.
    if (thread) {
        thread->RequestStop();
        thread->Join(DefaultStopTimeout);
    }
}

void CDelayedCloser::Schedule(std::function<void()> close) {
    auto due = std::chrono::steady_clock::now() + m_delay;
    std::unique_lock guard(m_state->lock);
    if (!m_state->running) {
        auto thread = StartThread([state = m_state](const CStopToken& stop) {
            stop.SetWakeAction([state] {
                std::lock_guard hold(state->lock);
                state->changed.notify_all();
            });
            Run(*state, stop);
        });
        if (!thread) {
            guard.unlock();
            std::this_thread::sleep_until(due);
            RunQuietly(close);
            return;
        }
        m_state->running = true;
        m_state->thread = thread;
        if (m_threads)
            m_threads->Add(std::move(thread));
    }
    // Every entry has the same delay, so the list stays in due order.
    m_state->waiting.push_back({due, std::move(close)});
    m_state->changed.notify_all();
}

size_t CDelayedCloser::Pending() const {
    std::lock_guard guard(m_state->lock);
    return m_state->waiting.size();
}

void CDelayedCloser::Run(State& state, const CStopToken& stop) {
    std::unique_lock guard(state.lock);
    for (;;) {
        if (stop.StopRequested()) {
            // Nothing waits out its pause any more: the server goes down.
            std::deque<Entry> left;
            left.swap(state.waiting);
            state.running = false;
            guard.unlock();
            for (const auto& entry : left)
                RunQuietly(entry.close);
            return;
        }
        if (state.waiting.empty()) {
            state.changed.wait(guard);
            continue;
        }
        auto due = state.waiting.front().due;
        if (std::chrono::steady_clock::now() < due) {
            state.changed.wait_until(guard, due);
            continue;
        }
        Entry entry = std::move(state.waiting.front());
        state.waiting.pop_front();
        guard.unlock();
        RunQuietly(entry.close);
        entry.close = nullptr;
        guard.lock();
    }
}

CDelayedCloser& SessionCloser() {
    // Never destroyed: sessions may still end while the program exits.
    static CThreadList* threads = new CThreadList;
    static CDelayedCloser* closer = new CDelayedCloser(std::chrono::milliseconds(300), threads);
    return *closer;
}
