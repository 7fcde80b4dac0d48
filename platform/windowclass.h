// Stand-in for top-level windows found by class name: a program that owns a
// window class holds the flock of "<class>.lock" (0600, only its user can
// open it) in its lock folder for its lifetime, and keeps its pid and start
// time in "<class>.pid" beside it for others to read. A pid is believed only
// from a file that no user but root or the reader could have written, and
// only while that very process runs.
#pragma once

#include <filesystem>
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
    // A pid file that cannot be written for want of room leaves the claim
    // held without it (PidFileWritten() false): others cannot find the
    // owner then, but no second one can claim the class.
    bool Claim(const std::string& note = "");
    void Release();
    bool PidFileWritten() const { return !m_pidFile.empty(); }

  private:
    std::string m_className;
    std::filesystem::path m_pidFile; // of the claim held
    int m_fd = -1;
};

// The live owner of a window class, 0 when there is none: this user's own
// programs first, then those in the server's folder (root's server).
pid_t FindWindowClassOwner(const std::string& className);

// Asks the live owner to close (SIGTERM) and waits up to waitMs for it to
// end. False when there is no live owner.
bool CloseWindowClassOwner(const std::string& className, int waitMs = 10000);
