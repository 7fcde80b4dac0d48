#include "common/threads.h"

#include <algorithm>
#include <iterator>
#include <system_error>

bool CStopToken::StopRequested() const {
    return m_thread->StopRequested();
}

bool CStopToken::WaitForStop(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_thread->m_mutex);
    return m_thread->m_changed.wait_for(lock, timeout, [this] { return m_thread->m_stop; });
}

void CStopToken::SetWakeAction(std::function<void()> wake) const {
    {
        std::lock_guard lock(m_thread->m_mutex);
        if (!m_thread->m_stop) {
            m_thread->m_wake = std::move(wake);
            return;
        }
    }
    // The stop came first and found nothing to run: wake at once.
    if (wake)
        wake();
}

CThread::~CThread() {
    // The last owner may be the thread itself (it holds a reference while it
    // runs), or a list that gave up waiting; never join from here.
    if (m_thread.joinable())
        m_thread.detach();
}

bool CThread::Finished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

bool CThread::StopRequested() const {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void CThread::RequestStop() {
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return;
        m_stop = true;
        wake = std::move(m_wake);
        m_wake = nullptr;
    }
    m_changed.notify_all();
    if (wake)
        wake();
}

bool CThread::Join(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [this] { return m_finished; }))
            return false;
    }
    // The procedure has returned; what is left of the thread ends at once.
    std::lock_guard join(m_joinLock);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    return true;
}

void CThread::Run(ThreadProcedure procedure) {
    try {
        procedure(CStopToken(shared_from_this()));
    } catch (...) {
        // An escaping exception ends this thread only, not the server.
    }
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_wake = nullptr;
    }
    m_changed.notify_all();
}

std::shared_ptr<CThread> StartThread(ThreadProcedure procedure) {
    std::shared_ptr<CThread> thread(new CThread());
    // The lock makes the handle and id visible before the thread looks at them.
    std::lock_guard lock(thread->m_mutex);
    try {
        thread->m_thread = std::thread([self = thread, procedure = std::move(procedure)]() mutable {
            { std::lock_guard wait(self->m_mutex); }
            self->Run(std::move(procedure));
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    thread->m_id = thread->m_thread.get_id();
    return thread;
}

namespace {

struct ListRegistry {
    std::mutex lock;
    std::vector<CThreadList*> lists;
};

ListRegistry& Registry() {
    static ListRegistry registry;
    return registry;
}

} // namespace

CThreadList::CThreadList() {
    std::lock_guard lock(Registry().lock);
    Registry().lists.push_back(this);
}

CThreadList::~CThreadList() {
    {
        std::lock_guard lock(Registry().lock);
        std::erase(Registry().lists, this);
    }
    TerminateThreads(*this);
}

void CThreadList::Add(std::shared_ptr<CThread> thread) {
    if (!thread)
        return;
    std::lock_guard lock(m_lock);
    m_threads.push_back(std::move(thread));
}

size_t CThreadList::Size() const {
    std::lock_guard lock(m_lock);
    return m_threads.size();
}

size_t ReapFinishedThreads(CThreadList& list) {
    std::lock_guard lock(list.m_lock);
    return std::erase_if(list.m_threads, [](const std::shared_ptr<CThread>& t) {
        return t->Join(std::chrono::milliseconds(0));
    });
}

void ReapFinishedThreads() {
    std::lock_guard lock(Registry().lock);
    for (CThreadList* list : Registry().lists)
        ReapFinishedThreads(*list);
}

namespace {

// Asks all first so that they wind down together, then waits once.
size_t StopAndJoin(std::vector<std::shared_ptr<CThread>>& threads, std::chrono::milliseconds timeout) {
    for (auto& t : threads)
        t->RequestStop();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t left = 0;
    for (auto& t : threads) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!t->Join(std::max(remaining, std::chrono::milliseconds(0))))
            ++left; // keeps running until it sees the flag; its handle detaches
    }
    return left;
}

} // namespace

size_t TerminateThreads(CThreadList& list, std::chrono::milliseconds timeout) {
    std::vector<std::shared_ptr<CThread>> threads;
    {
        std::lock_guard lock(list.m_lock);
        threads.swap(list.m_threads);
    }
    return StopAndJoin(threads, timeout);
}

size_t TerminateThreads(std::chrono::milliseconds timeout) {
    std::vector<std::shared_ptr<CThread>> threads;
    {
        std::lock_guard registry(Registry().lock);
        for (CThreadList* list : Registry().lists) {
            std::lock_guard lock(list->m_lock);
            std::move(list->m_threads.begin(), list->m_threads.end(), std::back_inserter(threads));
            list->m_threads.clear();
        }
    }
    return StopAndJoin(threads, timeout);
}
