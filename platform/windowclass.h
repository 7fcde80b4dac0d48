// Stand-in for top-level windows found by class name: a program that owns a
// window class holds an flock()ed pid file named after the class in the lock
// folder for its lifetime. A stale file (holder gone) is never acted on.
#pragma once

#include <string>
#include <sys/types.h>

class CWindowClassClaim {
  public:
    explicit CWindowClassClaim(const std::string& className);
    ~CWindowClassClaim();
    CWindowClassClaim(const CWindowClassClaim&) = delete;
    CWindowClassClaim& operator=(const CWindowClassClaim&) = delete;

    // True when this process now owns the class (no other live owner). The
    // note (one line) follows the pid in the file, for people who look.
    bool Claim(const std::string& note = "");
    void Release();

  private:
    std::string m_className;
    int m_fd = -1;
};

// The live owner of a window class, 0 when there is none.
pid_t FindWindowClassOwner(const std::string& className);

// Asks the live owner to close (SIGTERM) and waits up to waitMs for it to
// let go of the class. False when there is no live owner.
bool CloseWindowClassOwner(const std::string& className, int waitMs = 10000);
