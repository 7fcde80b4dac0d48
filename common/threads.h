#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Threads stop cooperatively: a worker watches its stop flag and returns; the
// stopper may also run a wake action (for example shutting down the worker's
// socket) so that a blocked call returns. No thread is ever killed.

class CThread;

// What a running procedure sees of its own thread.
class CStopToken {
  public:
    explicit CStopToken(std::shared_ptr<CThread> thread) : m_thread(std::move(thread)) {}
    bool StopRequested() const;
    // Sleeps up to the time-out or until a stop is requested; true when stopped.
    bool WaitForStop(std::chrono::milliseconds timeout) const;
    // Replaces the action run by RequestStop (called on the stopper's thread);
    // after a stop it runs at once, here.
    void SetWakeAction(std::function<void()> wake) const;

  private:
    std::shared_ptr<CThread> m_thread;
};

using ThreadProcedure = std::function<void(const CStopToken&)>;

class CThread : public std::enable_shared_from_this<CThread> {
  public:
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    std::thread::id Id() const { return m_id; }
    bool Finished() const;
    bool StopRequested() const;
    // Sets the stop flag and runs the wake action once.
    void RequestStop();
    // Waits up to the time-out for the procedure to return; true when it has
    // and the thread was joined.
    bool Join(std::chrono::milliseconds timeout);

  private:
    friend class CStopToken;
    friend std::shared_ptr<CThread> StartThread(ThreadProcedure procedure);
    CThread() = default;
    void Run(ThreadProcedure procedure);

    mutable std::mutex m_mutex;
    std::mutex m_joinLock;
    std::condition_variable m_changed;
    bool m_finished = false;
    bool m_stop = false;
    std::function<void()> m_wake;
    std::thread m_thread;
    std::thread::id m_id;
};

// Starts the procedure in a new thread at once; null when no thread could be
// made. An exception that escapes the procedure ends only that thread.
std::shared_ptr<CThread> StartThread(ThreadProcedure procedure);

// A service's list of running threads, guarded by its own lock. Every list
// made is known to the argument-less sweeps below.
class CThreadList {
  public:
    CThreadList();
    ~CThreadList();
    CThreadList(const CThreadList&) = delete;
    CThreadList& operator=(const CThreadList&) = delete;

    void Add(std::shared_ptr<CThread> thread);
    size_t Size() const;

  private:
    friend size_t ReapFinishedThreads(CThreadList& list);
    friend size_t TerminateThreads(CThreadList& list, std::chrono::milliseconds timeout);
    friend size_t TerminateThreads(std::chrono::milliseconds timeout);
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<CThread>> m_threads;
};

constexpr std::chrono::milliseconds DefaultStopTimeout{10000};

// Joins and removes the threads that have ended; returns how many.
size_t ReapFinishedThreads(CThreadList& list);
// The same for every thread list.
void ReapFinishedThreads();

// Asks every thread of the list to stop, waits up to the time-out in all and
// empties the list (the list's lock is not held while waiting). A thread still running then is left to end by
// itself (detached). Returns the number of such threads.
size_t TerminateThreads(CThreadList& list, std::chrono::milliseconds timeout = DefaultStopTimeout);
// The same for every thread list at once, with one time-out for all.
size_t TerminateThreads(std::chrono::milliseconds timeout = DefaultStopTimeout);
