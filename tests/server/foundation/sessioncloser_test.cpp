#include "server/foundation/sessioncloser.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One loopback connection: the client's end and the server's.
struct Connection {
    int client = -1;
    int server = -1;
    ~Connection() {
        if (client >= 0)
            ::close(client);
        if (server >= 0)
            ::close(server);
    }
    // The server's end after its last reply: sending side shut, handed over.
    int HandOver(const std::string& reply) {
        EXPECT_EQ(::send(server, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
        ::shutdown(server, SHUT_WR);
        int handle = server;
        server = -1;
        return handle;
    }
    void Send(size_t bytes) {
        std::string junk(bytes, 'j');
        for (size_t sent = 0; sent < junk.size();) {
            ssize_t n = ::send(client, junk.data() + sent, junk.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            sent += static_cast<size_t>(n);
        }
    }
    // What the client reads up to the end; errno's value when it ended in an error.
    std::string ReadToEnd(int& error) {
        std::string got;
        char buffer[4096];
        error = 0;
        for (;;) {
            pollfd wait{client, POLLIN, 0};
            if (::poll(&wait, 1, 10000) != 1) {
                error = ETIMEDOUT;
                return got;
            }
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                error = n < 0 ? errno : 0;
                return got;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
    }
};

class Loopback {
  public:
    Loopback() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(m_listener, 64), 0);
        EXPECT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_address = address;
    }
    ~Loopback() { ::close(m_listener); }
    void Open(Connection& c) {
        c.client = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(c.client, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address), 0);
        c.server = ::accept(m_listener, nullptr, nullptr);
        ASSERT_GE(c.server, 0);
    }

  private:
    int m_listener;
    sockaddr_in m_address{};
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

TEST(SessionCloser, TheReplyAndTheEndArriveAtOnceAndUnreadInputCausesNoReset) {
    Loopback net;
    CThreadList threads;
    CSessionCloser closer({.wait = 1h}, &threads);
    Connection c;
    net.Open(c);
    // Commands pipelined after QUIT sit unread in the server's buffer.
    c.Send(32 * 1024);
    const auto start = Clock::now();
    closer.Close(c.HandOver("221 bye\r\n"));
    int error = -1;
    EXPECT_EQ(c.ReadToEnd(error), "221 bye\r\n");
    EXPECT_EQ(error, 0); // an orderly end, not a reset
    EXPECT_LT(Clock::now() - start, 250ms);
    // The client writes on and then closes: the closer lets go of it at once.
    c.Send(8 * 1024);
    EXPECT_EQ(closer.Pending(), 1u);
    ::shutdown(c.client, SHUT_WR);
    EXPECT_TRUE(WaitUntil([&] { return closer.Pending() == 0; }));
    EXPECT_EQ(threads.Size(), 1u);
}

TEST(SessionCloser, AClientThatClosedFirstIsClosedWithoutTheThread) {
    Loopback net;
    CThreadList threads;
    CSessionCloser closer({}, &threads);
    Connection c;
    net.Open(c);
    c.Send(100);
    ::shutdown(c.client, SHUT_WR);
    // The client's end has arrived once the server can read it.
    pollfd wait{c.server, POLLRDHUP, 0};
    ASSERT_EQ(::poll(&wait, 1, 10000), 1);
    closer.Close(c.HandOver("+OK bye\r\n"));
    EXPECT_EQ(closer.Pending(), 0u);
    EXPECT_EQ(threads.Size(), 0u);
    int error = -1;
    EXPECT_EQ(c.ReadToEnd(error), "+OK bye\r\n");
}

TEST(SessionCloser, LimitsBoundWhatAClientThatNeverClosesCanHold) {
    struct Case {
        const char* what;
        CSessionCloser::Limits limits;
        size_t sendAfter;
        size_t left;
    } cases[] = {
        {"the wait runs out", {.wait = 300ms}, 0, 0},
        {"the bytes run out", {.wait = 1h, .bytes = 1000}, 4000, 0},
        {"the oldest give way", {.wait = 1h, .connections = 2}, 0, 2},
    };
    Loopback net;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        CThreadList threads;
        CSessionCloser closer(test.limits, &threads);
        std::vector<Connection> connections(5);
        const auto start = Clock::now();
        for (Connection& c : connections) {
            net.Open(c);
            closer.Close(c.HandOver("221 bye\r\n"));
            if (test.sendAfter)
                c.Send(test.sendAfter);
        }
        EXPECT_TRUE(WaitUntil([&] { return closer.Pending() == test.left; }));
        if (test.limits.wait < 1h)
            EXPECT_GE(Clock::now() - start, test.limits.wait);
        // One thread for every connection.
        EXPECT_EQ(threads.Size(), 1u);
        // The first client's connection is gone: writing to it fails at last.
        EXPECT_TRUE(WaitUntil([&] {
            return ::send(connections[0].client, "x", 1, MSG_NOSIGNAL) < 0 &&
                   (errno == EPIPE || errno == ECONNRESET);
        }));
    }
}

TEST(SessionCloser, AStopClosesWhatWaitsAtOnceAndALaterCloseStillRuns) {
    Loopback net;
    CThreadList threads;
    CSessionCloser closer({.wait = 1h}, &threads);
    std::vector<Connection> connections(5);
    for (Connection& c : connections) {
        net.Open(c);
        closer.Close(c.HandOver("221 bye\r\n"));
    }
    EXPECT_EQ(closer.Pending(), 5u);
    const auto start = Clock::now();
    EXPECT_EQ(TerminateThreads(threads, 5s), 0u);
    EXPECT_EQ(closer.Pending(), 0u);
    EXPECT_LT(Clock::now() - start, 5s);
    // A new thread for the next one; the closer's end closes it without waiting.
    Connection late;
    net.Open(late);
    closer.Close(late.HandOver("221 bye\r\n"));
    EXPECT_EQ(threads.Size(), 1u);
    EXPECT_EQ(TerminateThreads(threads, 5s), 0u);
    EXPECT_EQ(closer.Pending(), 0u);
}
