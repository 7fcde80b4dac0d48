#include "server/foundation/sessioncore.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <cstring>
#include <string>

namespace {

ServiceClassState EchoState;

// A tiny line protocol on top of the core: greets, echoes each command,
// reports over-long lines, takes a literal ("lit <n>": "+ go", n bytes, a
// line end) and a block of lines ended by "." ("data"). A command whose
// argument is "no" is refused ("-no"); "probe" is an opening, "try" a step
// whose refusal is an ordinary answer, "look" a look asked again, "idle" a
// step that gets nowhere.
class CEchoSession : public CServiceSession {
  public:
    CEchoSession() : CServiceSession("echo") {}
    void SendGreeting() override { SendResponse("+OK " + GetServerName() + " echo ready\r\n"); }
    std::unique_ptr<CServiceSession> NewSession() const override { return std::make_unique<CEchoSession>(); }
    Step StepOf(std::string_view line) override {
        return MatchesCommand(line, "probe", 5)  ? Step::Opening
               : MatchesCommand(line, "try", 3)  ? Step::Try
               : MatchesCommand(line, "look", 4) ? Step::Again
               : MatchesCommand(line, "idle", 4) ? Step::Idle
                                                 : Step::Forward;
    }
    bool IsErrorReply(std::string_view reply) const override { return reply.starts_with("-"); }
    void Serve(const CStopToken&) override {
        ReadPeerAddress();
        CountConnection(true);
        if (Admit()) {
            SendGreeting();
            try {
                std::string line;
                for (;;) {
                    if (!ReadCommandLine(line)) {
                        SendResponse("500 line too long\r\n");
                        continue;
                    }
                    if (line.empty())
                        continue;
                    if (MatchesCommand(line, "quit", 4)) {
                        SendResponse("+OK bye\r\n");
                        break;
                    }
                    if (MatchesCommand(line, "lit ", 4)) {
                        SendResponse("+ go\r\n");
                        std::string literal = ReadBytes(std::stoul(ArgumentOf(line)));
                        ReadRawLine(100);
                        SendResponse("got " + std::to_string(literal.size()) + "\r\n");
                        continue;
                    }
                    if (MatchesCommand(line, "data", 4)) {
                        SendResponse("354 go\r\n");
                        std::string text;
                        while (!text.ends_with("\n.\r\n"))
                            text += ReadRawLines(65536);
                        SendResponse("250 " + std::to_string(text.size()) + "\r\n");
                        continue;
                    }
                    if (ArgumentOf(line) == "no")
                        SendResponse("-no\r\n");
                    else
                        SendResponse("echo [" + ArgumentOf(line) + "]\r\n");
                }
            } catch (const std::exception&) {
            }
            ReleaseAdmission();
        }
        Close();
    }

    // What the listener logged, for the tests that look at it.
    void LogString(const std::string& text) override {
        std::lock_guard lock(m_logMutex);
        m_logged.push_back(text);
    }
    std::vector<std::string> Logged() {
        std::lock_guard lock(m_logMutex);
        return m_logged;
    }

  protected:
    ServiceClassState& ClassState() const override { return EchoState; }

  private:
    std::mutex m_logMutex;
    std::vector<std::string> m_logged;
};

struct Client {
    int fd = -1;
    // From source when given: 127.0.0.x is never weighed.
    explicit Client(int port, const char* source = nullptr) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Only a guard against a hang: a client that waits for its place
        // waits for an event, however long the load makes that take.
        timeval tv{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Client() { ::close(fd); }
    void Send(const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), 0), (ssize_t)s.size()); }
    // True when the server closed the connection before sending anything.
    bool ClosedUnanswered() {
        char c;
        return ::recv(fd, &c, 1, 0) == 0;
    }
    std::string Line() {
        std::string out;
        char c;
        while (::recv(fd, &c, 1, 0) == 1) {
            out += c;
            if (c == '\n')
                break;
        }
        return out;
    }
};

class SessionCoreTest : public ::testing::Test {
  protected:
    void Start(const std::string& accessList = "", int filterMode = 0, uint32_t maxConnections = 50) {
        listener.Configure(maxConnections, filterMode, accessList, 0, 0, "", "test.host", nullptr);
        listener.CreateSocket(5, false);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener.Bind(a);
        // The services' own listen queue.
        listener.Listen(64);
        sockaddr_in bound{};
        listener.GetSockName(bound);
        port = ntohs(bound.sin_port);
        acceptThread = StartThread([this](const CStopToken& stop) {
            stop.SetWakeAction([this] { listener.Shutdown(); });
            RunAcceptLoop(listener, sessions, stop);
        });
    }
    void TearDown() override {
        if (acceptThread) {
            acceptThread->RequestStop();
            EXPECT_TRUE(acceptThread->Join(std::chrono::seconds(5)));
        }
        listener.CloseQuietly();
        TerminateThreads(sessions, std::chrono::seconds(5));
    }
    // Through several looks at who may go the first keeps its place and
    // still answers; the one that waits is served once it leaves.
    static void KeepsItsPlaceWhileTheOtherWaits(Client& first, Client& second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        first.Send("hello\r\nquit\r\n");
        EXPECT_EQ(first.Line(), "echo []\r\n");
        EXPECT_EQ(first.Line(), "+OK bye\r\n");
        EXPECT_EQ(second.Line(), "+OK test.host echo ready\r\n");
        second.Send("quit\r\n");
        EXPECT_EQ(second.Line(), "+OK bye\r\n");
    }
    CEchoSession listener;
    CThreadList sessions;
    std::shared_ptr<CThread> acceptThread;
    int port = 0;
};

TEST_F(SessionCoreTest, GreetsParsesCommandsAndRefusesOverlongLines) {
    Start();
    Client c(port);
    EXPECT_EQ(c.Line(), "+OK test.host echo ready\r\n");
    c.Send("HELO   a b  \r\n");
    EXPECT_EQ(c.Line(), "echo [a b]\r\n");
    c.Send("   \r\nnoop\n");
    EXPECT_EQ(c.Line(), "echo []\r\n");
    // The tail of an over-long line must never run as a command of its own.
    c.Send(std::string(600, 'x') + " quit\r\nnext 1\r\n");
    EXPECT_EQ(c.Line(), "500 line too long\r\n");
    EXPECT_EQ(c.Line(), "echo [1]\r\n");
    c.Send("QUITTING\r\n");
    EXPECT_EQ(c.Line(), "+OK bye\r\n");
}

TEST_F(SessionCoreTest, LiteralsAndDataAreAcknowledgedWithoutTheDelayedAckPause) {
    // The client writes the bulk and then its line end apart, as imaplib and
    // many SMTP clients do; with Nagle on the second write waits for our ACK
    // of the first. Delayed, that ACK costs at least 40 ms a round.
    Start();
    Client c(port);
    c.Line();
    constexpr int rounds = 25;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        c.Send("lit 4000\r\n");
        ASSERT_EQ(c.Line(), "+ go\r\n");
        c.Send(std::string(4000, 'x'));
        c.Send("\r\n");
        ASSERT_EQ(c.Line(), "got 4000\r\n");
        c.Send("data\r\n");
        ASSERT_EQ(c.Line(), "354 go\r\n");
        c.Send(std::string(3998, 'y') + "\r\n");
        c.Send(".\r\n");
        ASSERT_EQ(c.Line(), "250 4003\r\n");
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Far below one pause per round, whatever the load.
    EXPECT_LT(elapsed, std::chrono::milliseconds(rounds * 40 / 2));
}

TEST_F(SessionCoreTest, ClientBeyondTheLimitWaitsForAPlace) {
    Start("", 0, 1);
    Client first(port);
    EXPECT_EQ(first.Line(), "+OK test.host echo ready\r\n");
    Client second(port);
    // Nothing while the only place is taken: the client waits, unrefused.
    pollfd wait{second.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&wait, 1, 300), 0);
    first.Send("quit\r\n");
    EXPECT_EQ(first.Line(), "+OK bye\r\n");
    EXPECT_EQ(second.Line(), "+OK test.host echo ready\r\n");
    ServiceStatistics stats = listener.GetStatistics();
    EXPECT_EQ(stats.connecttotal, 2u);
    EXPECT_EQ(stats.failconnecttotal, 0u);
    EXPECT_EQ(stats.currentconnecttotal, 1u);
}

TEST_F(SessionCoreTest, ManyClientsShareAFewWorkersAndAllAreServed) {
    Start("", 0, 3);
    constexpr int clients = 24;
    std::vector<std::thread> threads;
    std::atomic<int> served{0};
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            Client c(port);
            if (c.Line() != "+OK test.host echo ready\r\n")
                return;
            c.Send("say " + std::to_string(i) + "\r\nquit\r\n");
            if (c.Line() == "echo [" + std::to_string(i) + "]\r\n" && c.Line() == "+OK bye\r\n")
                ++served;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(served, clients);
    // One thread per worker, never one per client.
    EXPECT_LE(sessions.Size(), 3u);
    EXPECT_EQ(listener.GetStatistics().failconnecttotal, 0u);
}

TEST_F(SessionCoreTest, AClientBeyondTheWaitingPlacesIsRefusedAtOnce) {
    Start("", 0, 1);
    Client holder(port);
    EXPECT_EQ(holder.Line(), "+OK test.host echo ready\r\n");
    std::vector<std::unique_ptr<Client>> waiting;
    for (size_t i = 0; i < WaitingRoomFor(1); ++i)
        waiting.push_back(std::make_unique<Client>(port));
    for (int i = 0; i < 2; ++i) {
        Client refused(port);
        EXPECT_TRUE(refused.ClosedUnanswered());
    }
    EXPECT_EQ(listener.GetStatistics().failconnecttotal, 2u);
    // The log says whom it refused.
    auto logged = listener.Logged();
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                         "current connection instances attatch maximum limit. ( 127.0.0.1 )"),
              2);
    // The first waiting client still gets its place when the holder leaves.
    holder.Send("quit\r\n");
    EXPECT_EQ(holder.Line(), "+OK bye\r\n");
    EXPECT_EQ(waiting.front()->Line(), "+OK test.host echo ready\r\n");
}

// Before login: a refused opening or a refused request is an ordinary answer
// and keeps the place; a refused step forward gives it up to one that waits.
TEST_F(SessionCoreTest, ARefusedProbeOrRequestKeepsThePlaceAFailedStepGivesItUp) {
    Start("", 0, 1);
    const std::string greeting = "+OK test.host echo ready\r\n";
    for (const std::string kept : {"probe no", "try no"}) {
        SCOPED_TRACE(kept);
        Client first(port, "127.0.1.1");
        ASSERT_EQ(first.Line(), greeting);
        first.Send("hello\r\n" + kept + "\r\n");
        EXPECT_EQ(first.Line(), "echo []\r\n");
        EXPECT_EQ(first.Line(), "-no\r\n");
        Client second(port, "127.0.1.2");
        KeepsItsPlaceWhileTheOtherWaits(first, second);
    }
    Client first(port, "127.0.1.1");
    ASSERT_EQ(first.Line(), greeting);
    first.Send("hello\r\nstep no\r\n");
    EXPECT_EQ(first.Line(), "echo []\r\n");
    EXPECT_EQ(first.Line(), "-no\r\n");
    Client second(port, "127.0.1.2");
    EXPECT_EQ(second.Line(), greeting);
    EXPECT_EQ(first.Line(), "");
}

// A client that asks again what is offered (as after STARTTLS) is no worse
// for it; one that repeats steps that get it nowhere gives way.
TEST_F(SessionCoreTest, AskingAgainWhatIsOfferedIsNoFaultRepeatingIdleStepsIs) {
    Start("", 0, 1);
    const std::string greeting = "+OK test.host echo ready\r\n";
    for (const std::string repeated : {"look", "idle"}) {
        SCOPED_TRACE(repeated);
        Client first(port, "127.0.4.1");
        ASSERT_EQ(first.Line(), greeting);
        first.Send("hello\r\n" + repeated + "\r\n" + repeated + "\r\n" + repeated + "\r\n");
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(first.Line(), "echo []\r\n");
        Client second(port, "127.0.4.2");
        if (repeated == "idle") {
            EXPECT_EQ(second.Line(), greeting);
            EXPECT_EQ(first.Line(), "");
            continue;
        }
        KeepsItsPlaceWhileTheOtherWaits(first, second);
    }
}

// An opening (a hello) shows a client is there, as one that asks its user for
// a password next: it keeps the place past the 2 s a silent one may, but it
// gets the session nowhere, so it gives way to a newcomer that finds the
// waiting room full.
TEST_F(SessionCoreTest, AnOpeningKeepsThePlaceButGivesWayToAFullWaitingRoom) {
    using namespace std::chrono_literals;
    Start("", 0, 1);
    const std::string greeting = "+OK test.host echo ready\r\n";
    Client first(port, "127.0.3.1");
    ASSERT_EQ(first.Line(), greeting);
    first.Send("probe\r\n");
    ASSERT_EQ(first.Line(), "echo []\r\n");
    std::vector<std::unique_ptr<Client>> waiting;
    waiting.push_back(std::make_unique<Client>(port, "127.0.3.2"));
    // Past the 2 s a silent one may keep it, within the session's 5 s time-out.
    std::this_thread::sleep_for(2500ms);
    pollfd greeted{waiting.front()->fd, POLLIN, 0};
    EXPECT_EQ(::poll(&greeted, 1, 0), 0);
    // One worker has 15 waiting places.
    for (int i = 3; i <= 17; ++i)
        waiting.push_back(std::make_unique<Client>(port, ("127.0.3." + std::to_string(i)).c_str()));
    // Given way, not ended by its own time-out.
    EXPECT_EQ(first.Line(), "");
    EXPECT_EQ(waiting.front()->Line(), greeting);
    const std::string gave =
        "a connection from 127.0.3.1 that had not logged in gave its place to 127.0.3.2";
    for (int i = 0; i < 100; ++i) {
        auto logged = listener.Logged();
        if (std::find(logged.begin(), logged.end(), gave) != logged.end())
            break;
        std::this_thread::sleep_for(50ms);
    }
    auto logged = listener.Logged();
    EXPECT_NE(std::find(logged.begin(), logged.end(), gave), logged.end());
}

TEST_F(SessionCoreTest, StopEndsTheAcceptLoopAndIdleSessions) {
    Start();
    Client c(port);
    EXPECT_EQ(c.Line(), "+OK test.host echo ready\r\n");
    acceptThread->RequestStop();
    EXPECT_TRUE(acceptThread->Join(std::chrono::seconds(5)));
    acceptThread.reset();
    EXPECT_EQ(TerminateThreads(sessions, std::chrono::seconds(5)), 0u);
    EXPECT_EQ(listener.Guard().GetCount(), 0u);
}

// A stop wakes the blocked accept by shutting the socket down: that is no error to log.
TEST_F(SessionCoreTest, AStopLogsNoAcceptError) {
    Start();
    {
        Client c(port);
        EXPECT_EQ(c.Line(), "+OK test.host echo ready\r\n");
    }
    acceptThread->RequestStop();
    ASSERT_TRUE(acceptThread->Join(std::chrono::seconds(5)));
    acceptThread.reset();
    for (const std::string& line : listener.Logged())
        EXPECT_EQ(std::string::npos, line.find("accept exception")) << line;
}

} // namespace
