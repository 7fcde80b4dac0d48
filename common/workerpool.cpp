#include "common/workerpool.h"

#include <algorithm>

std::shared_ptr<CWorkerPool> CWorkerPool::Create(size_t maxWorkers, size_t maxWaiting, CThreadList* threads,
                                                 std::chrono::milliseconds idleTime) {
    return std::shared_ptr<CWorkerPool>(new CWorkerPool(maxWorkers, maxWaiting, threads, idleTime));
}

CWorkerPool::CWorkerPool(size_t maxWorkers, size_t maxWaiting, CThreadList* threads,
                         std::chrono::milliseconds idle)
    : m_maxWorkers(std::max<size_t>(1, maxWorkers)), m_maxWaiting(std::max<size_t>(1, maxWaiting)),
      m_threads(threads), m_idleTime(idle) {}

bool CWorkerPool::Submit(Job job) {
    std::unique_lock guard(m_lock);
    if (m_waiting.size() >= m_maxWaiting)
        return false;
    if (m_waiting.size() + 1 > m_idle && m_workers < m_maxWorkers) {
        // The worker keeps the pool alive for as long as it runs.
        auto thread = StartThread([self = shared_from_this()](const CStopToken& stop) { self->Work(stop); });
        if (thread) {
            ++m_workers;
            if (m_threads)
                m_threads->Add(std::move(thread));
        } else if (m_workers == 0) {
            return false;
        }
    }
    m_waiting.push_back(std::move(job));
    m_work.notify_one();
    return true;
}

void CWorkerPool::SetMaxWorkers(size_t maxWorkers) {
    std::lock_guard guard(m_lock);
    m_maxWorkers = std::max<size_t>(1, maxWorkers);
}

size_t CWorkerPool::MaxWorkers() const {
    std::lock_guard guard(m_lock);
    return m_maxWorkers;
}

size_t CWorkerPool::Workers() const {
    std::lock_guard guard(m_lock);
    return m_workers;
}

size_t CWorkerPool::Waiting() const {
    std::lock_guard guard(m_lock);
    return m_waiting.size();
}

void CWorkerPool::Work(const CStopToken& stop) {
    auto wakeWorkers = [this] {
        std::lock_guard guard(m_lock);
        m_work.notify_all();
    };
    stop.SetWakeAction(wakeWorkers);
    std::unique_lock guard(m_lock);
    for (;;) {
        ++m_idle;
        bool got =
            m_work.wait_for(guard, m_idleTime, [&] { return !m_waiting.empty() || stop.StopRequested(); });
        --m_idle;
        // Idle too long, or stopped with nothing left. A stopping worker
        // still runs what waits: each job sees the stop and gives up at once.
        if (!got || m_waiting.empty())
            break;
        if (m_workers > m_maxWorkers && !stop.StopRequested()) {
            // A pool made smaller loses its surplus here; another takes the job.
            m_work.notify_one();
            break;
        }
        Job job = std::move(m_waiting.front());
        m_waiting.pop_front();
        guard.unlock();
        try {
            job(stop);
        } catch (...) {
            // A failing job ends only itself.
        }
        job = nullptr;
        stop.SetWakeAction(wakeWorkers);
        guard.lock();
    }
    --m_workers;
}
