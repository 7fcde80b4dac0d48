// Closes finished sessions without a pause and without losing the last reply.
//
// A session's sending side is shut down right after its last reply, so the
// client sees the reply and then the end of the connection at once. Closing
// the descriptor itself must wait: a socket closed with unread input makes
// the kernel answer with a reset, which can destroy the reply before the
// client has read it (a client that pipelined commands after QUIT, or keeps
// writing). So what the client still sends is read and dropped until it
// closes its side too, for a bounded time and number of bytes, on one thread
// that serves every session and holds no session worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "common/threads.h"

class CSessionCloser {
  public:
    struct Limits {
        // How long a descriptor waits for the client's close at most.
        std::chrono::milliseconds wait{1000};
        // Input read and dropped per connection before it is closed anyway.
        size_t bytes = 64 * 1024;
        // Connections waiting at once; beyond them the oldest is closed.
        size_t connections = 256;
    };
    // Its thread is recorded in threads (which a stop sweeps); may be null.
    CSessionCloser(Limits limits, CThreadList* threads);
    ~CSessionCloser();
    CSessionCloser(const CSessionCloser&) = delete;
    CSessionCloser& operator=(const CSessionCloser&) = delete;

    // Takes over a connected descriptor whose sending side is shut down and
    // closes it once the client has closed its side, or a limit is reached.
    // A client that has closed already is closed here, at once. A stop of
    // the thread closes every descriptor still waiting; the next Close
    // starts a new thread. Without a thread the descriptor is closed here.
    void Close(int handle);
    size_t Pending() const;

  private:
    struct State;
    static void Run(State& state, const CStopToken& stop);

    // Shared with the thread, which may outlive this object at exit.
    std::shared_ptr<State> m_state;
    CThreadList* m_threads;
};

// The closer every service shares.
CSessionCloser& SessionCloser();
