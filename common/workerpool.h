// A bounded set of worker threads taking jobs from a waiting list in order.
// Workers start as jobs arrive, at most the configured number, and end after
// an idle spell; a full waiting list refuses further jobs, so neither threads
// nor waiting work grow without limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/threads.h"

class CWorkerPool : public std::enable_shared_from_this<CWorkerPool> {
  public:
    // A job runs on a worker with the worker's stop token; it may set the
    // token's wake action, which the worker takes back when the job returns.
    // A job is never dropped: one a stopping worker takes runs with the stop
    // already requested, so it can give up at once.
    using Job = std::function<void(const CStopToken&)>;

    // Workers are recorded in threads (which a stop sweeps); may be null.
    static std::shared_ptr<CWorkerPool> Create(size_t maxWorkers, size_t maxWaiting, CThreadList* threads,
                                               std::chrono::milliseconds idleTime);
    ~CWorkerPool() = default;
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // False when the waiting list is full, or when no worker runs and none
    // could be started.
    bool Submit(Job job);
    // A smaller size takes effect as workers finish their jobs.
    void SetMaxWorkers(size_t maxWorkers);

    size_t MaxWorkers() const;
    size_t Workers() const;
    size_t Waiting() const;

  private:
    CWorkerPool(size_t maxWorkers, size_t maxWaiting, CThreadList* threads, std::chrono::milliseconds idle);
    void Work(const CStopToken& stop);

    mutable std::mutex m_lock;
    std::condition_variable m_work;
    std::deque<Job> m_waiting;
    size_t m_maxWorkers;
    size_t m_maxWaiting;
    size_t m_workers = 0;
    size_t m_idle = 0;
    CThreadList* m_threads;
    std::chrono::milliseconds m_idleTime;
};
