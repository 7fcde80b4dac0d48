// A child program of the server, started in its own process group. Only a
// child started here is ever signalled: its id stays ours until it is reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

class CChildProcess {
  public:
    CChildProcess() = default;
    ~CChildProcess() { Stop(std::chrono::seconds(10)); }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Standard output and error go to /dev/null when quiet.
    bool Start(const std::vector<std::string>& argv, bool quiet = false);
    // False once the child has ended (it is reaped then).
    bool IsAlive();
    pid_t Pid() const { return m_pid; }
    // SIGTERM to the child's group, then SIGKILL after the time-out; waits
    // until the child is reaped. False when there was no child.
    bool Stop(std::chrono::milliseconds timeout);

  private:
    pid_t m_pid = 0;
};

// Polls the condition every 100 ms until it holds or the time-out passes;
// stops early when the child ends.
bool WaitForChild(CChildProcess& child, std::chrono::milliseconds timeout, bool (*condition)(const void*),
                  const void* argument);

// True when a TCP connection to the address and port succeeds.
bool CanConnect(const std::string& address, int port);

// Stops a child that an earlier run of this program folder left running (a
// crash of the server leaves its children behind): the process that the pid
// file names, when it is not a child of ours, runs the program and was
// started with "-f" and the configuration file. Its process group gets
// SIGTERM, then SIGKILL after the time-out. The found process id, 0 when
// there was none.
pid_t StopLeftoverChild(const std::filesystem::path& pidFile, const std::string& program,
                        const std::filesystem::path& configFile,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
