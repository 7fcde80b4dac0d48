// Another local user beside the test (which runs as root): shell scripts run
// as "nobody" (or root) through runuser, and a root process he may name.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"

// Shell text that writes the pid and start time of a process, as a program
// that owns a window class writes its own ("$$": the shell itself).
inline std::string PidLine(const std::string& pid) {
    return "set -- $(sed 's/.*) //' /proc/" + pid + "/stat); echo \"" + pid + " ${20}\"";
}

// Runs the script as the user until the object ends (its whole process group
// is killed then). The script says "ready" once what it does is in place.
class CUserScript {
  public:
    explicit CUserScript(const std::string& script, const char* user = "nobody") {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        SpawnOptions options;
        options.output = out[1];
        m_pid = SpawnProgram({"runuser", "-u", user, "--", "/bin/sh", "-c", script}, options);
        ::close(out[1]);
        std::string line;
        char c;
        while (m_pid != 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        // Kept open to the end: runuser reports how the script ended on this
        // pipe, and exits 1 instead of with the script's status when it cannot.
        m_output = out[0];
        m_ready = line == "ready";
    }
    ~CUserScript() {
        if (m_pid != 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_output);
    }
    CUserScript(const CUserScript&) = delete;
    CUserScript& operator=(const CUserScript&) = delete;

    bool Ready() const { return m_ready; }
    pid_t Pid() const { return m_pid; }
    // Waits for the script to end; its exit code, or 128 + the signal that ended it (as a
    // shell reports it): the same whether runuser waits for the script or runs it itself.
    int Wait() {
        int status = 0;
        pid_t ended = -1;
        while (m_pid != 0 && (ended = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        m_pid = 0;
        if (ended <= 0)
            return -1;
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    // Runs a script as nobody to its end; its exit code.
    static int Run(const std::string& script) {
        pid_t pid = SpawnProgram({"runuser", "-u", "nobody", "--", "/bin/sh", "-c", script});
        return pid == 0 ? -1 : WaitProgram(pid);
    }

  private:
    pid_t m_pid = 0;
    int m_output = -1;
    bool m_ready = false;
};

// A process of root that no one asked to stop: it must outlive the test.
class CBystander {
  public:
    CBystander() : m_pid(SpawnProgram({"sleep", "600"})) {}
    ~CBystander() {
        if (m_pid != 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    CBystander(const CBystander&) = delete;
    CBystander& operator=(const CBystander&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Alive() const { return m_pid != 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    std::string PidLine() const { return ::PidLine(std::to_string(m_pid)); }

  private:
    pid_t m_pid;
};
