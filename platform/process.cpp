#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

namespace {

// Our environment with the options' entries put in place of same-named ones.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& added) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (const std::string& add : added) {
            size_t equals = add.find('=');
            if (equals != std::string::npos && text.size() > equals &&
                text.substr(0, equals + 1) == std::string_view(add).substr(0, equals + 1))
                replaced = true;
        }
        if (!replaced)
            result.emplace_back(text);
    }
    result.insert(result.end(), added.begin(), added.end());
    return result;
}

} // namespace

pid_t SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty() || argv[0].empty())
        return 0;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (!options.environment.empty()) {
        environment = ChildEnvironment(options.environment);
        for (const std::string& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The server blocks its stop signals and ignores SIGPIPE (and SIGHUP as
    // a service); a child must start with none of that, or it could not be
    // stopped by SIGTERM.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.output, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, options.errors >= 0 ? options.errors : options.output,
                                         STDERR_FILENO);
    } else if (options.errors >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.errors, STDERR_FILENO);
    }
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : 0;
}

int WaitProgram(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgramWithOutput(const std::vector<std::string>& argv, std::string& output, size_t limit) {
    output.clear();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    SpawnOptions options;
    options.output = pipeFds[1];
    pid_t pid = SpawnProgram(argv, options);
    ::close(pipeFds[1]);
    if (pid == 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Read on past the limit, so that a talkative child never blocks.
        if (output.size() < limit)
            output.append(buffer, std::min(static_cast<size_t>(got), limit - output.size()));
    }
    ::close(pipeFds[0]);
    return WaitProgram(pid);
}

int RunProgramWithDeadline(const DeadlineRun& run, std::string& output, bool& timedOut) {
    output.clear();
    timedOut = false;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    SpawnOptions options;
    options.output = pipeFds[1];
    options.workingFolder = run.workingFolder;
    int devNull = -1;
    if (run.discardErrors) {
        devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.errors = devNull;
    }
    pid_t pid = SpawnProgram(run.argv, options);
    ::close(pipeFds[1]);
    if (devNull >= 0)
        ::close(devNull);
    if (pid == 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.timeoutMs);
    auto remaining = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    };
    char buffer[4096];
    bool open = true;
    bool cancelled = false;
    auto ended = [&] {
        cancelled = cancelled || (run.cancelled && run.cancelled());
        return cancelled;
    };
    while (open) {
        int wait = remaining();
        if (wait == 0) {
            timedOut = true;
            break;
        }
        if (ended())
            break;
        pollfd p{pipeFds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, run.cancelled ? std::min(wait, 100) : wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue; // the deadline is checked above
        ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            open = false;
            break;
        }
        if (output.size() < run.limit)
            output.append(buffer, std::min(static_cast<size_t>(got), run.limit - output.size()));
    }
    ::close(pipeFds[0]);
    int status = 0;
    for (;;) {
        if (timedOut || ended()) {
            // The whole group, helpers that still hold the output included.
            // The group id is the child's id, ours until we reap it.
            ::kill(-pid, SIGKILL);
            WaitProgram(pid);
            return -1;
        }
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        // The output is closed: the program should end now.
        if (remaining() == 0)
            timedOut = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
