// The SMTP service over real connections on 127.0.0.1: the listener runs in
// this process with a queue folder of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/accounts/userauthconfig.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/threads.h"
#include "server/foundation/logging.h"
#include "server/queue/pass/deliverypool.h"
#include "server/smtp/smtpsession.h"

namespace fs = std::filesystem;

namespace {

struct Client {
    int fd = -1;
    Client(int port, const char* from = nullptr) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (from) {
            // Another loopback address that is no relay client.
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Client() { ::close(fd); }
    void Send(const std::string& s) {
        ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size());
    }
    // One reply line, "" when the server closed.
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
    // A whole (multi-line) reply.
    std::string Reply() {
        std::string all, line;
        do {
            line = Line();
            all += line;
        } while (line.size() > 3 && line[3] == '-');
        return all;
    }
    bool Closed() {
        char c;
        return ::recv(fd, &c, 1, 0) == 0;
    }
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class SmtpSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_folder = fs::temp_directory_path() / ("smtp_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(m_folder);
        for (const char* sub : {"queue/todo", "queue/msg", "queue/header", "queue/status", "queue/temp",
                                "queue/bounce", "queue/vexo", "store"})
            fs::create_directories(m_folder / sub);
        SetProgramFolder(m_folder);
        SetStoreFolder(m_folder / "store");
        SetPrimaryDomain("example.test");
        WriteCfg("domain.cfg",
                 "<database>\r\n<domain>\r\n<item>\r\n<domain>example.test</domain>\r\n<type>1</type>\r\n"
                 "</item>\r\n</domain>\r\n<domainalias/>\r\n</database>\r\n");
        // alice's password is "secret".
        WriteCfg("userauth.cfg",
                 "<database>\r\n<user>\r\n<item>\r\n<name>alice</name>\r\n<domain></domain>\r\n"
                 "<password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password>\r\n</item>\r\n</user>\r\n"
                 "<useralias/>\r\n</database>\r\n");
        WriteCfg("mailgroup.cfg", "<database>\r\n<group/>\r\n</database>\r\n");

        CSmtpSession& listener = SmtpListener();
        listener.Configure(50, 0, "", 0, 0, "", "mail.example.test", nullptr);
        CSmtpSession::SetQueuePath((m_folder / "queue").string());
        CSmtpSession::SetLocalDomains("example.test");
        CSmtpSession::SetCertificateFiles("", "");
        SetOptions();
        CSmtpSession::SetCheckOptions("", "", "", "", "", 1, 0, 0, 0, 0, 0, 0, 0, "", "", 0, 0, "", 0, 0, 0,
                                      "", 0, "");
        listener.Create(SOCK_STREAM, 10, false);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener.Bind(address);
        listener.Listen(16);
        listener.GetSockName(address);
        m_port = ntohs(address.sin_port);
        m_accept = StartThread([this](const CStopToken& stop) {
            stop.SetWakeAction([] { SmtpListener().Shutdown(); });
            RunAcceptLoop(SmtpListener(), m_sessions, stop);
        });
    }
    void TearDown() override {
        m_accept->RequestStop();
        m_accept->Join(std::chrono::milliseconds(10000));
        TerminateThreads(m_sessions);
        SmtpListener().CloseQuietly();
        // A queued message goes on to a delivery worker, which writes in the folder until it ends.
        for (int i = 0; i < 600 && RunningDeliveryWorkers() + WaitingDeliveries() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fs::remove_all(m_folder);
    }
    static void SetOptions(std::int64_t maxSize = 0, int sendauth = 1, int maxRcpt = 0) {
        CSmtpSession::SetOptions(maxSize, maxSize, maxSize, maxRcpt, 0, 0, sendauth, 0, 0, 0, 0, "", "");
    }
    void WriteCfg(const std::string& name, const std::string& text) {
        std::ofstream(m_folder / name, std::ios::binary) << text;
    }
    // The msg files of the queue, in no particular order.
    std::vector<std::string> QueuedBodies() {
        std::vector<std::string> bodies;
        for (const auto& entry : fs::directory_iterator(m_folder / "queue/msg"))
            if (entry.path().filename().string().find('.') != 0)
                bodies.push_back(ReadFile(entry.path()));
        return bodies;
    }
    void Greet(Client& c) {
        EXPECT_EQ(c.Line().substr(0, 4), "220 ");
        c.Send("EHLO client.test\r\n");
        EXPECT_NE(c.Reply().find("250 8BITMIME"), std::string::npos);
    }

    fs::path m_folder;
    int m_port = 0;
    CThreadList m_sessions;
    std::shared_ptr<CThread> m_accept;
};

TEST_F(SmtpSessionTest, PipelinedTransactionsKeepDotLinesAndTraceHeader) {
    Client c(m_port);
    Greet(c);
    // Two whole transactions and QUIT in one packet.
    std::string message = "Subject: t\r\n\r\n..\r\n...\r\nend\r\n.\r\n";
    c.Send("MAIL FROM:<a@remote.test>\r\nRCPT TO:<b@example.test>\r\nDATA\r\n" + message +
           "MAIL FROM:<>\r\nRCPT TO:<c@example.test>\r\nDATA\r\n" + message + "QUIT\r\n");
    for (const char* expected : {"250 ok", "250 ok", "354 ", "250 ok message accepted", "250 ok", "250 ok",
                                 "354 ", "250 ok message accepted", "221 mail.example.test"})
        EXPECT_EQ(c.Line().rfind(expected, 0), 0u) << expected;
    EXPECT_TRUE(c.Closed());
    auto bodies = QueuedBodies();
    ASSERT_EQ(bodies.size(), 2u);
    for (const std::string& body : bodies)
        EXPECT_EQ(body, "..\r\n...\r\nend\r\n.\r\n");
    std::string headers;
    for (const auto& entry : fs::directory_iterator(m_folder / "queue/header"))
        headers += ReadFile(entry.path());
    EXPECT_NE(
        headers.find("Received: from client.test ([127.0.0.1])\r\n\t(envelope-sender <a@remote.test>)\r\n"
                     "\tby 127.0.0.1 with ESMTP\r\n\tfor <b@example.test>; "),
        std::string::npos);
    EXPECT_NE(headers.find("(envelope-sender <#@[]>)"), std::string::npos);
    EXPECT_NE(headers.find("Subject: t\r\n\r\n"), std::string::npos);
}

TEST_F(SmtpSessionTest, LargeMessageSpillsToSpoolAndArrivesWhole) {
    Client c(m_port);
    Greet(c);
    std::string body;
    for (int i = 0; body.size() < 100000; ++i)
        body += "line " + std::to_string(i) + " " + std::string(60, 'x') + "\r\n";
    c.Send("MAIL FROM:<a@remote.test>\r\nRCPT TO:<b@example.test>\r\nDATA\r\n");
    c.Line(), c.Line(), c.Line();
    c.Send("Subject: big\r\n\r\n" + body + ".\r\n");
    EXPECT_EQ(c.Line().rfind("250 ok message accepted", 0), 0u);
    auto bodies = QueuedBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], body + ".\r\n");
    EXPECT_TRUE(fs::is_empty(m_folder / "queue/todo"));
}

TEST_F(SmtpSessionTest, RefusedDataStoresNothing) {
    struct {
        const char* name;
        std::int64_t maxSize;
        std::string data;
        const char* reply;
        bool closes;
    } cases[] = {
        {"over the size limit", 2000, "Subject: x\r\n\r\n" + std::string(5000, 'a') + "\r\n.\r\n",
         "552 sorry, the message size(", false},
        {"bare LF", 0, "Subject: x\r\n\r\nsmuggled\n.\r\nMAIL FROM:<evil@x>\r\n.\r\n", "451 Every line",
         true},
        {"empty", 0, ".\r\n", "552 sorry, the message's size is zero", false},
    };
    for (const auto& k : cases) {
        SetOptions(k.maxSize);
        Client c(m_port);
        Greet(c);
        c.Send("MAIL FROM:<a@remote.test>\r\nRCPT TO:<b@example.test>\r\nDATA\r\n");
        c.Line(), c.Line(), c.Line();
        c.Send(k.data);
        const std::string refused = c.Line();
        EXPECT_EQ(refused.rfind(k.reply, 0), 0u) << k.name << ": " << refused;
        if (k.closes) {
            // What followed the stray line end is never run: the server ends
            // the session, and says so first.
            EXPECT_EQ(c.Line(), "421 mail.example.test ending the session, closing connection\r\n") << k.name;
            EXPECT_TRUE(c.Closed()) << k.name;
        } else {
            c.Send("NOOP\r\n");
            EXPECT_EQ(c.Line(), "250 ok\r\n") << k.name;
        }
        EXPECT_TRUE(QueuedBodies().empty()) << k.name;
        EXPECT_TRUE(fs::is_empty(m_folder / "queue/todo")) << k.name;
    }
}

// A failure of our own that may pass (a full disk) refuses the message, and
// the session goes on: the next transaction is stored once the disk has room.
TEST_F(SmtpSessionTest, ALocalWriteFailureKeepsTheSessionForTheNextTransaction) {
    std::string big;
    while (big.size() < 200000)
        big += std::string(70, 'b') + "\r\n";
    struct {
        const char* name;
        const char* folder; // made unwritable: a file in its place
        std::string data;
        const char* reply;
    } cases[] = {
        {"spool", "queue/msg", "Subject: x\r\n\r\n" + big + ".\r\n", "451 local error in processing"},
        {"queue", "queue/msg", "Subject: x\r\n\r\nsmall\r\n.\r\n", "451 message not accepted"},
    };
    for (const auto& k : cases) {
        Client c(m_port);
        Greet(c);
        fs::remove_all(m_folder / k.folder);
        WriteCfg(k.folder, "");
        c.Send("MAIL FROM:<a@remote.test>\r\nRCPT TO:<b@example.test>\r\nDATA\r\n");
        c.Line(), c.Line(), c.Line();
        c.Send(k.data);
        const std::string refused = c.Line();
        EXPECT_EQ(refused.rfind(k.reply, 0), 0u) << k.name << ": " << refused;
        fs::remove(m_folder / k.folder);
        fs::create_directories(m_folder / k.folder);
        c.Send("MAIL FROM:<a@remote.test>\r\nRCPT TO:<b@example.test>\r\nDATA\r\n");
        for (const char* expected : {"250 ok", "250 ok", "354 "})
            EXPECT_EQ(c.Line().rfind(expected, 0), 0u) << k.name << ": " << expected;
        c.Send(k.data);
        EXPECT_EQ(c.Line().rfind("250 ok message accepted", 0), 0u) << k.name;
        c.Send("QUIT\r\n");
        EXPECT_EQ(c.Line().rfind("221 ", 0), 0u) << k.name;
    }
}

// Without SMTPUTF8 an address is plain ASCII: an 8-bit byte would go raw into
// Return-Path and the trace header.
TEST_F(SmtpSessionTest, EightBitAddressesAreRefused) {
    const std::string addresses[] = {
        "x\x85"
        "Bcc: evil@far.test\xffy@far.test", // a byte that some readers take as a line end
        "\xc3\xa9t\xc3\xa9@example.test",   // UTF-8
        "alice@exampl\xe9.test",
    };
    for (const std::string& address : addresses) {
        Client c(m_port);
        Greet(c);
        c.Send("MAIL FROM:<" + address + ">\r\n");
        EXPECT_EQ(c.Line(), "501 8-bit characters are not allowed in an address\r\n") << address;
        c.Send("MAIL FROM:<a@remote.test>\r\nRCPT TO:<" + address + ">\r\n");
        EXPECT_EQ(c.Line().substr(0, 4), "250 ");
        EXPECT_EQ(c.Line(), "501 8-bit characters are not allowed in an address\r\n") << address;
        c.Send("DATA\r\n");
        EXPECT_EQ(c.Line(), "503 RCPT TO first\r\n") << address;
    }
    EXPECT_TRUE(QueuedBodies().empty());
}

// Each is answered and the session goes on until QUIT (RFC 5321 4.1.1.10).
TEST_F(SmtpSessionTest, CommandsOutOfOrderAreAnsweredWithTheFirstMissing) {
    struct Case {
        const char* before;
        const char* command;
        const char* reply;
    } cases[] = {
        {"", "MAIL FROM:<a@remote.test>", "503 HELO/EHLO first\r\n"},
        {"", "RCPT TO:<b@example.test>", "503 HELO/EHLO first\r\n"},
        {"", "DATA", "503 HELO/EHLO first\r\n"},
        {"HELO client.test", "RCPT TO:<b@example.test>", "503 MAIL FROM first\r\n"},
        {"HELO client.test", "DATA", "503 MAIL FROM first\r\n"},
        {"HELO client.test\r\nMAIL FROM:<a@remote.test>", "DATA", "503 RCPT TO first\r\n"},
    };
    for (const Case& k : cases) {
        Client c(m_port);
        EXPECT_EQ(c.Line().substr(0, 4), "220 ");
        if (*k.before) {
            c.Send(std::string(k.before) + "\r\n");
            for (size_t lines = std::string(k.before).find('\n') == std::string::npos ? 1 : 2; lines > 0;
                 --lines)
                EXPECT_EQ(c.Line().substr(0, 4), "250 ") << k.before;
        }
        c.Send(std::string(k.command) + "\r\n");
        EXPECT_EQ(c.Line(), k.reply) << k.before << " / " << k.command;
        c.Send(std::string(k.command) + "\r\nNOOP\r\nQUIT\r\n");
        EXPECT_EQ(c.Line(), k.reply) << k.before << " / " << k.command;
        EXPECT_EQ(c.Line(), "250 ok\r\n") << k.before << " / " << k.command;
        EXPECT_EQ(c.Line(), "221 mail.example.test\r\n") << k.before << " / " << k.command;
    }
}

TEST_F(SmtpSessionTest, CommandLoopLimits) {
    Client c(m_port);
    Greet(c);
    // The tail of an over-long line is dropped, never run as a command.
    c.Send(std::string(512, 'x') + "QUIT\r\nNOOP\r\n");
    EXPECT_EQ(c.Line().substr(0, 4), "500 ");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    // An empty line is answered, as every command is, and counts as no wrong one.
    c.Send("\r\n   \r\nRCPT TO:<b@example.test>\r\nDATA\r\n");
    EXPECT_EQ(c.Line(), "500 empty command\r\n");
    EXPECT_EQ(c.Line(), "500 empty command\r\n");
    EXPECT_EQ(c.Line(), "503 MAIL FROM first\r\n");
    EXPECT_EQ(c.Line(), "503 MAIL FROM first\r\n");
    c.Send("NOOP\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");

    Client d(m_port);
    EXPECT_EQ(d.Line().substr(0, 4), "220 ");
    for (int i = 1; i < 15; ++i) {
        d.Send("HEL\r\n");
        EXPECT_EQ(d.Line(), "502 unimplemented\r\n") << i;
    }
    d.Send("HEL\r\n");
    EXPECT_EQ(d.Line(), "421 mail.example.test too many unrecognized commands, closing connection\r\n");
    EXPECT_TRUE(d.Closed());
}

// Recipients beyond the limit are refused for now (the sender sends them in
// another transaction), every one of them; the next transaction counts anew.
TEST_F(SmtpSessionTest, RecipientsBeyondTheLimitAreRefusedForNow) {
    SetOptions(0, 1, 2);
    Client c(m_port);
    Greet(c);
    c.Send("MAIL FROM:<a@remote.test>\r\nRCPT TO:<b@example.test>\r\nRCPT TO:<c@example.test>\r\n"
           "RCPT TO:<d@example.test>\r\nRCPT TO:<e@example.test>\r\nDATA\r\n");
    for (const char* expected :
         {"250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "452 sorry, too many recipients\r\n",
          "452 sorry, too many recipients\r\n", "354 "})
        EXPECT_EQ(c.Line().rfind(expected, 0), 0u) << expected;
    c.Send("Subject: t\r\n\r\nhello\r\n.\r\nMAIL FROM:<a@remote.test>\r\nRCPT TO:<d@example.test>\r\n"
           "RCPT TO:<e@example.test>\r\n");
    for (const char* expected : {"250 ok message accepted", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n"})
        EXPECT_EQ(c.Line().rfind(expected, 0), 0u) << expected;
}

TEST_F(SmtpSessionTest, RelayNeedsLoginAndExemptSenderLastsOneTransaction) {
    CSmtpSession::SetCheckOptions("", "", "blocked", "friend@partner.test", "", 1, 0, 0, 0, 0, 0, 0, 0, "",
                                  "", 0, 0, "", 0, 0, 0, "", 0, "");
    Client c(m_port, "127.0.1.1");
    Greet(c);
    c.Send(
        "MAIL FROM:<someone@remote.test>\r\nRCPT TO:<x@elsewhere.test>\r\nRCPT TO:<blocked@example.test>\r\n"
        "RCPT TO:<bob@example.test>\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    EXPECT_EQ(c.Line().rfind("553 sorry, you don't authenticate", 0), 0u);
    EXPECT_EQ(c.Line(), "553 bad rcpt to\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    // A good sender skips the recipient filters for its own transaction only.
    c.Send("MAIL FROM:<friend@partner.test>\r\nRCPT TO:<blocked@example.test>\r\n"
           "MAIL FROM:<someone@remote.test>\r\nRCPT TO:<blocked@example.test>\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    EXPECT_EQ(c.Line(), "553 bad rcpt to\r\n");
    // After a login (outside a transaction) the relay is open.
    c.Send("RSET\r\nAUTH PLAIN " + EncodeBase64(std::string("\0alice\0secret", 13)) + "\r\n");
    EXPECT_EQ(c.Line(), "250 flushed\r\n");
    EXPECT_EQ(c.Line(), "235 go ahead\r\n");
    c.Send("MAIL FROM:<alice@example.test>\r\nRCPT TO:<x@elsewhere.test>\r\nAUTH LOGIN\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    EXPECT_EQ(c.Line(), "503 you are already authenticated\r\n");
}

TEST_F(SmtpSessionTest, SendControlKeepsAnAccountToItsOwnDomain) {
    UserRecord dave;
    dave.name = "dave";
    dave.password = "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69";
    dave.sendcontrol = 1;
    ASSERT_EQ(0, CUserAuthConfig().AddUser(dave));
    Client c(m_port);
    Greet(c);
    c.Send("AUTH PLAIN " + EncodeBase64(std::string("\0dave\0secret", 12)) + "\r\n");
    EXPECT_EQ(c.Line(), "235 go ahead\r\n");
    c.Send("MAIL FROM:<dave@example.test>\r\nRCPT TO:<x@EXAMPLE.test>\r\nRCPT TO:<x@elsewhere.test>\r\n"
           "RCPT TO:<x@example.test.elsewhere.test>\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    EXPECT_EQ(c.Line(), "553 sorry, you can't send mail to other domain\r\n");
    EXPECT_EQ(c.Line(), "553 sorry, you can't send mail to other domain\r\n");
}

TEST_F(SmtpSessionTest, FailedOrUnknownAuthIsAnsweredAndTheSessionGoesOn) {
    struct {
        std::string command;
        std::vector<std::string> lines;
        const char* reply;
    } cases[] = {
        {"AUTH LOGIN " + EncodeBase64("alice"), {EncodeBase64("wrong")}, "535 auth failure\r\n"},
        {"AUTH LOGIN", {EncodeBase64("alice#example.test"), EncodeBase64("wrong")}, "535 auth failure\r\n"},
        {"AUTH CRAM-MD5", {}, "504 auth type not supported\r\n"},
        {"AUTH", {}, "504 auth type not supported\r\n"},
        {"AUTH PLAIN " + EncodeBase64("no-nul-here"), {}, "535 malformed input\r\n"},
        // The right password does not let a login act for another identity.
        {"AUTH PLAIN " + EncodeBase64(std::string("bob\0alice\0secret", 16)), {}, "535 auth failure\r\n"},
    };
    for (const auto& k : cases) {
        Client c(m_port);
        Greet(c);
        c.Send(k.command + "\r\n");
        for (const std::string& line : k.lines) {
            EXPECT_EQ(c.Line().substr(0, 4), "334 ") << k.command;
            c.Send(line + "\r\n");
        }
        EXPECT_EQ(c.Line(), k.reply) << k.command;
        // A mail transaction still works, and QUIT ends the session.
        c.Send("MAIL FROM:<a@remote.test>\r\nRCPT TO:<b@example.test>\r\nQUIT\r\n");
        EXPECT_EQ(c.Line(), "250 ok\r\n") << k.command;
        EXPECT_EQ(c.Line(), "250 ok\r\n") << k.command;
        EXPECT_EQ(c.Line(), "221 mail.example.test\r\n") << k.command;
        EXPECT_TRUE(c.Closed()) << k.command;
    }
    // "#" stands for "@", and the right password passes.
    Client c(m_port);
    Greet(c);
    c.Send("AUTH LOGIN " + EncodeBase64("alice#example.test") + "\r\n");
    EXPECT_EQ(c.Line(), "334 UGFzc3dvcmQ6\r\n");
    c.Send(EncodeBase64("secret") + "\r\n");
    EXPECT_EQ(c.Line(), "235 go ahead\r\n");
    // A login may name itself as the identity it acts for.
    Client own(m_port);
    Greet(own);
    own.Send("AUTH PLAIN " + EncodeBase64(std::string("Alice\0alice\0secret", 18)) + "\r\n");
    EXPECT_EQ(own.Line(), "235 go ahead\r\n");
}

TEST_F(SmtpSessionTest, TrapAddressHoldsTheClient) {
    CSmtpSession::SetCheckOptions("", "", "", "", "", 1, 0, 0, 0, 0, 0, 0, 0, "", "", 0, 1,
                                  "trap@example.test", 0, 0, 0, "", 0, "");
    {
        Client c(m_port, "127.0.1.2");
        Greet(c);
        c.Send("MAIL FROM:<a@remote.test>\r\nRCPT TO:<TRAP@example.test>\r\n");
        EXPECT_EQ(c.Line(), "250 ok\r\n");
        EXPECT_EQ(c.Line(), "553 invalid rcpt to\r\n");
    }
    Client again(m_port, "127.0.1.2");
    EXPECT_EQ(again.Line(), "");
    Client loopback(m_port);
    EXPECT_EQ(loopback.Line().substr(0, 4), "220 ");
}

TEST_F(SmtpSessionTest, StartTlsWithoutCertificateAndUnknownLocalRecipient) {
    CSmtpSession::SetCheckOptions("", "", "", "", "", 1, 0, 0, 1, 0, 0, 0, 0, "", "", 0, 0, "", 0, 0, 0, "",
                                  0, "");
    Client c(m_port);
    Greet(c);
    c.Send("MAIL FROM:<a@remote.test>\r\nRCPT TO:<nobody@example.test>\r\nRCPT TO:<Alice@Example.test>\r\n"
           "RCPT TO:<x@remote.test>\r\nSTARTTLS\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    EXPECT_EQ(c.Line(), "553 mailbox not found\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    EXPECT_EQ(c.Line(), "250 ok\r\n");
    EXPECT_EQ(c.Line(), "454 TLS/SSL not available\r\n");
    c.Send("QUIT\r\n");
    EXPECT_EQ(c.Line(), "221 mail.example.test\r\n");
    EXPECT_TRUE(c.Closed());
}

} // namespace
