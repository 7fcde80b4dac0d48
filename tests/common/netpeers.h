// Helpers for socket tests: a temporary folder, child processes with piped
// stdin/stdout, a throw-away certificate and loopback addresses.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace netpeers {

inline sockaddr_in Loopback(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A loopback TCP port that was free a moment ago. It is drawn below the range the system
// takes ports of outgoing connections from, so a client connecting elsewhere meanwhile cannot
// take it before the server the test starts binds it; and it is reserved for this process's
// life by a lock file in the folder the Python tests use too, so no other test picks it
// between this check and the bind.
inline int FreePort() {
    static unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u ^
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    int first = 32768;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &first) != 1)
            first = 32768;
        std::fclose(range);
    }
    const int low = 10000, high = first > low + 1000 ? first : 32768;
    for (;;) {
        seed = seed * 1103515245u + 12345u;
        const int port = low + static_cast<int>((seed >> 8) % static_cast<unsigned>(high - low));
        const std::filesystem::path locks = std::filesystem::temp_directory_path() / "dorvex-e2e-ports";
        std::error_code made;
        std::filesystem::create_directories(locks, made);
        const int lock = ::open((locks / std::to_string(port)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            if (lock >= 0)
                ::close(lock);
            continue;
        }
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = Loopback(static_cast<unsigned short>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free)
            return port; // the lock stays held until the process ends
        ::close(lock);
    }
}

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "dorvex-net-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp");
        m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// A child process with its stdin and stdout on pipes; stderr goes to a file
// so that a failing test can show it.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& errFile) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = ::posix_spawnp(&m_pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        if (rc != 0)
            throw std::runtime_error("spawn " + argv[0]);
    }
    ~Child() {
        CloseInput();
        if (m_out >= 0)
            ::close(m_out);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            Wait();
        }
    }
    void Send(const std::string& text) {
        if (::write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write to child");
    }
    void CloseInput() {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }
    // Reads stdout until it holds `want` or the time runs out; returns all read.
    std::string ReadUntil(const std::string& want, int seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (m_seen.find(want) == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[512];
            ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                break;
            m_seen.append(buf, static_cast<size_t>(n));
        }
        return m_seen;
    }
    // Exit status, or -1 when it did not end normally.
    int Wait() {
        int status = 0;
        pid_t pid = m_pid;
        m_pid = -1;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_seen;
};

inline int Run(const std::vector<std::string>& argv, const std::filesystem::path& errFile) {
    Child c(argv, errFile);
    c.CloseInput();
    return c.Wait();
}

// Self-signed RSA 2048 / SHA-256 certificate for "localhost" and 127.0.0.1.
inline void MakeCertificate(const std::filesystem::path& dir, const std::string& name = "server") {
    auto key = (dir / (name + ".key")).string();
    auto cert = (dir / (name + ".crt")).string();
    int rc = Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes", "-days", "1",
                  "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                  key, "-out", cert},
                 dir / (name + ".err"));
    if (rc != 0)
        throw std::runtime_error("openssl req failed");
}

} // namespace netpeers
