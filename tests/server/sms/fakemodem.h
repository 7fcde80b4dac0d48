// A modem on a pseudo-terminal: the test's handler answers each command the
// device writes (a line ending in CR, or a PDU ending in Ctrl-Z) with chunks
// of text, each written on its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeModem {
  public:
    using Handler = std::function<std::vector<std::string>(const std::string& command)>;

    explicit FakeModem(Handler handler) : m_handler(std::move(handler)) {
        char name[256] = "";
        termios tio{};
        ::cfmakeraw(&tio);
        if (::openpty(&m_master, &m_slave, name, &tio, nullptr) == 0)
            m_path = name;
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeModem() {
        m_stop = true;
        m_thread.join();
        ::close(m_master);
        ::close(m_slave);
    }
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    const std::string& Path() const { return m_path; }
    std::vector<std::string> Commands() {
        std::lock_guard guard(m_lock);
        return m_commands;
    }

    // A modem that answers OK to everything, with +CMGS and its prompt.
    static std::vector<std::string> AnswerOk(const std::string& command) {
        if (command.rfind("AT+CMGS=", 0) == 0)
            return {"\r\n> "};
        if (!command.empty() && command.back() == '\x1A')
            return {"\r\n+CMGS: 7\r\n\r\nOK\r\n"};
        return {"\r\nOK\r\n"};
    }

  private:
    void Run() {
        std::string pending;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            char buffer[512];
            ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            pending.append(buffer, static_cast<size_t>(n));
            for (;;) {
                size_t end = pending.find_first_of("\r\x1A");
                if (end == std::string::npos)
                    break;
                std::string command = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                {
                    std::lock_guard guard(m_lock);
                    m_commands.push_back(command);
                }
                if (command.back() == '\r')
                    command.pop_back();
                for (const std::string& chunk : m_handler(command)) {
                    [[maybe_unused]] ssize_t written = ::write(m_master, chunk.data(), chunk.size());
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                }
            }
        }
    }

    Handler m_handler;
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_commands;
    std::thread m_thread;
};
