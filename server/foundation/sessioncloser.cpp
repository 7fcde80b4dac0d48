#include "server/foundation/sessioncloser.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads and drops what has arrived. True when the connection is done with:
// the client has closed, the connection failed, or the budget is spent.
bool DrainInput(int handle, size_t& budget) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(handle, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
        if (static_cast<size_t>(n) >= budget)
            return true;
        budget -= static_cast<size_t>(n);
    }
}

struct Waiting {
    int handle;
    Clock::time_point due;
    size_t budget;
};

void CloseAll(std::deque<Waiting>& list) {
    for (const Waiting& entry : list)
        ::close(entry.handle);
    list.clear();
}

} // namespace

struct CSessionCloser::State {
    explicit State(Limits given) : limits(given), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~State() {
        if (wake >= 0)
            ::close(wake);
    }
    void Wake() const {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    }

    const Limits limits;
    const int wake;
    mutable std::mutex lock;
    // Handed over and not yet taken by the thread.
    std::deque<Waiting> waiting;
    // Taken by the thread and still open.
    size_t held = 0;
    bool running = false;
    std::shared_ptr<CThread> thread;
};

CSessionCloser::CSessionCloser(Limits limits, CThreadList* threads)
    : m_state(std::make_shared<State>(limits)), m_threads(threads) {}

CSessionCloser::~CSessionCloser() {
    std::shared_ptr<CThread> thread;
    {
        std::lock_guard guard(m_state->lock);
        thread = m_state->thread;
    }
    // The thread closes what still waits and ends.
    if (thread) {
        thread->RequestStop();
        thread->Join(DefaultStopTimeout);
    }
}

void CSessionCloser::Close(int handle) {
    if (handle < 0)
        return;
    size_t budget = m_state->limits.bytes;
    if (DrainInput(handle, budget) || m_state->wake < 0) {
        ::close(handle);
        return;
    }
    std::unique_lock guard(m_state->lock);
    if (!m_state->running) {
        auto thread = StartThread([state = m_state](const CStopToken& stop) {
            stop.SetWakeAction([state] { state->Wake(); });
            Run(*state, stop);
        });
        if (!thread) {
            guard.unlock();
            ::close(handle);
            return;
        }
        m_state->running = true;
        m_state->thread = thread;
        if (m_threads)
            m_threads->Add(std::move(thread));
    }
    m_state->waiting.push_back({handle, Clock::now() + m_state->limits.wait, budget});
    m_state->Wake();
}

size_t CSessionCloser::Pending() const {
    std::lock_guard guard(m_state->lock);
    return m_state->waiting.size() + m_state->held;
}

void CSessionCloser::Run(State& state, const CStopToken& stop) {
    // Only this thread touches mine; new handles arrive in state.waiting.
    std::deque<Waiting> mine;
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard guard(state.lock);
            if (stop.StopRequested()) {
                // The server goes down: nothing waits for its client any more.
                CloseAll(mine);
                CloseAll(state.waiting);
                state.held = 0;
                state.running = false;
                return;
            }
            for (Waiting& entry : state.waiting)
                mine.push_back(entry);
            state.waiting.clear();
            // Every entry waits as long, so the oldest are first in line.
            const auto now = Clock::now();
            while (!mine.empty() && (mine.size() > state.limits.connections || mine.front().due <= now)) {
                ::close(mine.front().handle);
                mine.pop_front();
            }
            state.held = mine.size();
        }
        polled.assign(1, pollfd{state.wake, POLLIN, 0});
        for (const Waiting& entry : mine)
            polled.push_back({entry.handle, POLLIN, 0});
        int timeout = -1;
        if (!mine.empty()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(mine.front().due - Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        if (::poll(polled.data(), polled.size(), timeout) <= 0)
            continue;
        if (polled[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(state.wake, &count, sizeof count);
        }
        std::deque<Waiting> kept;
        for (size_t i = 0; i < mine.size(); ++i) {
            Waiting& entry = mine[i];
            if (polled[i + 1].revents && DrainInput(entry.handle, entry.budget))
                ::close(entry.handle);
            else
                kept.push_back(entry);
        }
        mine.swap(kept);
        std::lock_guard guard(state.lock);
        state.held = mine.size();
    }
}

CSessionCloser& SessionCloser() {
    // Never destroyed: sessions may still end while the program exits.
    static CThreadList* threads = new CThreadList;
    static CSessionCloser* closer = new CSessionCloser(CSessionCloser::Limits{}, threads);
    return *closer;
}
