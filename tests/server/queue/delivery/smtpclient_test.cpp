#include "server/queue/delivery/smtpclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/digests.h"
#include "tests/server/queue/smtptestserver.h"
#include "tests/server/queue/testcert.h"

namespace {

using Strings = std::vector<std::string>;

void Prepare(CSmtpClient& client, const SmtpTestServer& server) {
    client.timeout = 10;
    client.host = "127.0.0.1";
    client.port = server.Port();
    client.heloName = "me.example";
    client.sender = "a@here.example";
    client.SetRecipients("b@there.example;;c@there.example");
    client.message = "Subject: hi\r\n\r\nbody\r\n.\r\n";
}

int RefusedPort() {
    CTcpSocket s;
    s.Create(SOCK_STREAM, 5, false);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s.Bind(addr);
    s.GetSockName(addr);
    s.CloseQuietly();
    return ntohs(addr.sin_port);
}

} // namespace

TEST(SmtpClient, PlainTransactionSendsTheMessageAsStored) {
    SmtpTestServer server;
    server.greeting = "220-first line\r\n220-second\r\n220 ready\r\n";
    server.Start();
    CSmtpClient client;
    Prepare(client, server);
    ASSERT_EQ(client.Send(), 0) << client.GetErrorText();
    client.message = "Subject: hi\r\n\r\nbody\r\n";
    ASSERT_EQ(client.Send(), 0) << client.GetErrorText();
    auto sessions = server.Sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].commands,
              (Strings{"EHLO me.example", "MAIL FROM:<a@here.example>", "RCPT TO:<b@there.example>",
                       "RCPT TO:<c@there.example>", "DATA", "QUIT"}));
    // An end mark already there is not sent twice; otherwise it is added.
    EXPECT_EQ(sessions[0].data, "Subject: hi\r\n\r\nbody\r\n.\r\n");
    EXPECT_EQ(sessions[1].data, "Subject: hi\r\n\r\nbody\r\n\r\n.\r\n");
}

TEST(SmtpClient, RefusalsAreClassedByTheirReplyCode) {
    struct Case {
        const char* word;
        const char* reply;
        int result;
    } cases[] = {
        {"RCPT", "550 no such user\r\n", 1},
        {"RCPT", "451 try later\r\n", -1},
        {"MAIL", "553-bad\r\n553 sender\r\n", 1},
        {"END", "554 rejected\r\n", 1},
        {"DATA", "452 full\r\n", -1},
        {"HELO", "501 who\r\n", 1},
    };
    for (const auto& c : cases) {
        SmtpTestServer server;
        server.replies[c.word] = c.reply;
        // HELO only after a server that does not know EHLO.
        if (std::string(c.word) == "HELO")
            server.replies["EHLO"] = "502 unknown\r\n";
        server.Start();
        CSmtpClient client;
        Prepare(client, server);
        EXPECT_EQ(client.Send(), c.result) << c.word << " " << c.reply;
        std::string expected = c.reply;
        expected.erase(expected.size() - 2);
        EXPECT_EQ(client.GetErrorText(), expected);
        EXPECT_EQ(server.Sessions()[0].commands.back(), "QUIT");
    }
}

TEST(SmtpClient, RefusedConnectionIsTemporaryEvenAfterA5xxTransaction) {
    SmtpTestServer server;
    server.replies["RCPT"] = "550 no\r\n";
    server.Start();
    CSmtpClient client;
    Prepare(client, server);
    ASSERT_EQ(client.Send(), 1);
    client.port = RefusedPort();
    EXPECT_EQ(client.Send(), -1);
    EXPECT_NE(client.GetErrorText().find("connect remote host failed (127.0.0.1 : "), std::string::npos)
        << client.GetErrorText();
    client.host = "";
    EXPECT_EQ(client.Send(), -1);
    EXPECT_EQ(client.GetErrorText(), "not find mail host.");
    client.host = "no-such-host.invalid";
    EXPECT_EQ(client.Send(), -1);
    EXPECT_EQ(client.GetErrorText(),
              "create server socket failed (no-such-host.invalid : " + std::to_string(client.port) + ")");
}

TEST(SmtpClient, StartTlsWhenOfferedOnALineOfItsOwn) {
    const auto& cert = TestCertificate::Get();
    struct Case {
        const char* ehlo;
        const char* startTlsReply;
        bool tls;
    } cases[] = {
        {"250-x\r\n250-STARTTLS\r\n250 SIZE\r\n", "220 go\r\n", true},
        {"250-x\r\n250 starttls\r\n", "220 go\r\n", true},
        {"250-x\r\n250-STARTTLS NOW\r\n250 SIZE\r\n", "220 go\r\n", false},
        {"250-x\r\n250-STARTTLS\r\n250 SIZE\r\n", "454 not now\r\n", false},
    };
    for (const auto& c : cases) {
        SmtpTestServer server;
        server.certFile = cert.certFile;
        server.keyFile = cert.keyFile;
        server.ehloReply = c.ehlo;
        server.replies["STARTTLS"] = c.startTlsReply;
        server.Start();
        CSmtpClient client;
        Prepare(client, server);
        client.useTls = true;
        ASSERT_EQ(client.SendWithStartTls(), 0) << c.ehlo << client.GetErrorText();
        auto s = server.Sessions()[0];
        EXPECT_EQ(s.commands[0], "EHLO me.example");
        EXPECT_EQ(s.overTls.back(), c.tls) << c.ehlo;
        EXPECT_EQ(s.data, "Subject: hi\r\n\r\nbody\r\n.\r\n");
    }
}

TEST(SmtpClient, AuthenticatesOnlyOverVerifiedTls) {
    const auto& cert = TestCertificate::Get();
    SmtpTestServer server;
    server.certFile = cert.certFile;
    server.keyFile = cert.keyFile;
    server.ehloReply = "250-x\r\n250-STARTTLS\r\n250 AUTH=PLAIN LOGIN\r\n";
    server.Start();
    CSmtpClient client;
    Prepare(client, server);
    client.host = "localhost";
    client.authenticate = true;
    client.user = "ann";
    client.password = "s3cret";
    ASSERT_EQ(client.Send(), 0) << client.GetErrorText();
    auto s = server.Sessions()[0];
    EXPECT_EQ(s.commands,
              (Strings{"EHLO me.example", "STARTTLS", "EHLO me.example", "AUTH LOGIN", EncodeBase64("ann"),
                       EncodeBase64("s3cret"), "MAIL FROM:<a@here.example>", "RCPT TO:<b@there.example>",
                       "RCPT TO:<c@there.example>", "DATA", "QUIT"}));
    EXPECT_FALSE(s.overTls[1]);
    EXPECT_TRUE(s.overTls[3]);
}

TEST(SmtpClient, NoCredentialsOverPlainOrUnverifiedConnections) {
    const auto& cert = TestCertificate::Get();
    struct Case {
        const char* what;
        const char* ehlo;
        const char* host; // the certificate names localhost and 127.0.0.1 only
        bool useTls;
    } cases[] = {
        {"no STARTTLS offered", "250-x\r\n250 AUTH LOGIN\r\n", "127.0.0.1", false},
        {"certificate for another name", "250-x\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n",
         "127.0.0.1.nip.invalid", false},
    };
    for (const auto& c : cases) {
        SmtpTestServer server;
        server.certFile = cert.certFile;
        server.keyFile = cert.keyFile;
        server.ehloReply = c.ehlo;
        server.Start();
        CSmtpClient client;
        Prepare(client, server);
        client.host = c.host;
        client.authenticate = true;
        client.user = "ann";
        client.password = "s3cret";
        int result = client.Send();
        EXPECT_EQ(result, -1) << c.what;
        for (const auto& s : server.Sessions())
            for (const auto& command : s.commands)
                EXPECT_EQ(command.find("AUTH"), std::string::npos) << c.what;
        EXPECT_EQ(client.GetErrorText().find(EncodeBase64("s3cret")), std::string::npos);
    }
}

TEST(SmtpClient, MechanismsOtherThanLoginAndPlainAreRefused) {
    const auto& cert = TestCertificate::Get();
    SmtpTestServer server;
    server.certFile = cert.certFile;
    server.keyFile = cert.keyFile;
    server.ehloReply = "250-x\r\n250-STARTTLS\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n";
    server.Start();
    CSmtpClient client;
    Prepare(client, server);
    client.host = "localhost";
    client.authenticate = true;
    client.user = "ann";
    client.password = "pw";
    EXPECT_EQ(client.Send(), -1);
    EXPECT_EQ(client.GetErrorText(),
              "server suports: CRAM-MD5;XOAUTH2;, but this client need LOGIN and PLAIN style");
}

TEST(SmtpClient, PlainAuthAndRejectedPasswordKeepTheSecretOut) {
    const auto& cert = TestCertificate::Get();
    SmtpTestServer server;
    server.certFile = cert.certFile;
    server.keyFile = cert.keyFile;
    server.ehloReply = "250-x\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n";
    server.replies["AUTHDONE"] = "535 authentication failed\r\n";
    server.Start();
    CSmtpClient client;
    Prepare(client, server);
    client.host = "localhost";
    client.authenticate = true;
    client.user = "ann";
    client.password = "pw";
    EXPECT_EQ(client.Send(), 1);
    EXPECT_EQ(client.GetErrorText(), "535 authentication failed");
    auto s = server.Sessions()[0];
    EXPECT_EQ(s.commands[3], "AUTH PLAIN");
    EXPECT_EQ(s.commands[4], EncodeBase64(std::string("\0ann\0pw", 7)));
}

TEST(SmtpClient, EtrnReportsOnlyTheRefusedDomain) {
    SmtpTestServer server;
    server.ehloReply = "250-x\r\n250 ETRN\r\n";
    server.Start();
    CSmtpClient client;
    Prepare(client, server);
    EXPECT_TRUE(client.SendEtrn("one.example;two.example"));
    EXPECT_EQ(server.Sessions()[0].commands,
              (Strings{"EHLO me.example", "ETRN one.example", "ETRN two.example", "QUIT"}));

    SmtpTestServer refusing;
    refusing.ehloReply = "250-x\r\n250 ETRN\r\n";
    refusing.replies["ETRN"] = "458 unable\r\n";
    refusing.Start();
    client.port = refusing.Port();
    EXPECT_FALSE(client.SendEtrn("two.example"));
    EXPECT_EQ(client.GetErrorText(), "ETRN two.example response: 458 unable");

    SmtpTestServer without;
    without.ehloReply = "250 x\r\n";
    without.Start();
    client.port = without.Port();
    EXPECT_FALSE(client.SendEtrn("one.example"));
    EXPECT_EQ(client.GetErrorText(), "server not support ETRN");
}

TEST(SmtpClient, OnlyCrLfLineEndsLeaveAndTheDataEndsOnlyAtItsEnd) {
    // The stored text as some writer left it, and what the peer must get.
    struct Case {
        const char* stored;
        const char* wire;
    } cases[] = {
        {"a\n.\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"a\r.\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"a\n.\r\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"a\r\n.\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"a\n.\rb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"a\r.\r\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"a\r\n.\rb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"a\r.\rb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        // A lone dot line before the end, and stuffed lines kept as stored.
        {"a\r\n.\r\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"a\r\n..x\r\n.\r\n", "a\r\n..x\r\n.\r\n"},
        {"a\r\nb", "a\r\nb\r\n.\r\n"},
    };
    for (const auto& c : cases) {
        SmtpTestServer server;
        server.Start();
        CSmtpClient client;
        Prepare(client, server);
        client.message = c.stored;
        ASSERT_EQ(client.Send(), 0) << client.GetErrorText();
        auto sessions = server.Sessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].data, c.wire) << c.stored;
        // The commands after the data show where the server saw it end.
        EXPECT_EQ(sessions[0].commands.back(), "QUIT") << c.stored;
    }
}

TEST(SmtpClient, EightBitBodyOnlyToAServerThatTakesIt) {
    const std::string eightBit = "Subject: hi\r\n\r\ngr\xc3\xbc\xc3\x9f\r\n.\r\n";
    {
        SmtpTestServer server;
        server.ehloReply = "250-x\r\n250 8BITMIME\r\n";
        server.Start();
        CSmtpClient client;
        Prepare(client, server);
        client.message = eightBit;
        ASSERT_EQ(client.Send(), 0) << client.GetErrorText();
        EXPECT_EQ(server.Sessions()[0].commands[1], "MAIL FROM:<a@here.example> BODY=8BITMIME");
        EXPECT_EQ(server.Sessions()[0].data, eightBit);
    }
    for (const char* ehlo : {"250-x\r\n250 SIZE\r\n", "502 unknown\r\n"}) {
        SmtpTestServer server;
        server.replies["EHLO"] = ehlo;
        server.Start();
        CSmtpClient client;
        Prepare(client, server);
        client.message = eightBit;
        EXPECT_EQ(client.Send(), -1) << ehlo;
        EXPECT_NE(client.GetErrorText().find("no 8BITMIME"), std::string::npos) << client.GetErrorText();
        auto s = server.Sessions()[0];
        EXPECT_EQ(std::count(s.commands.begin(), s.commands.end(), "DATA"), 0) << ehlo;
    }
    // A 7-bit body needs nothing of the server, and 8-bit header text is no body.
    SmtpTestServer server;
    server.replies["EHLO"] = "502 unknown\r\n";
    server.Start();
    CSmtpClient client;
    Prepare(client, server);
    client.message = "Subject: gr\xc3\xbc\xc3\x9f\r\n\r\nplain\r\n.\r\n";
    ASSERT_EQ(client.Send(), 0) << client.GetErrorText();
    EXPECT_EQ(server.Sessions()[0].commands[0], "EHLO me.example");
    EXPECT_EQ(server.Sessions()[0].commands[1], "HELO me.example");
    EXPECT_EQ(server.Sessions()[0].commands[2], "MAIL FROM:<a@here.example>");
}

TEST(SmtpClient, AKeptSessionCarriesTheNextMessageInStepAfterALongReply) {
    SmtpTestServer server;
    server.replies["END"] = "250-queued\r\n250 as 1\r\n";
    server.Start();
    CSmtpClient client;
    Prepare(client, server);
    client.keepOpen = true;
    ASSERT_EQ(client.Send(), 0) << client.GetErrorText();
    ASSERT_TRUE(client.HasSession());
    ASSERT_EQ(client.Send(), 0) << client.GetErrorText();
    // The answer to the data, not one read a command too early.
    EXPECT_EQ(client.GetLastReplyCode(), 250);
    client.Close();
    EXPECT_FALSE(client.HasSession());
    auto sessions = server.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    Strings transaction{"MAIL FROM:<a@here.example>", "RCPT TO:<b@there.example>",
                        "RCPT TO:<c@there.example>", "DATA"};
    Strings expected{"EHLO me.example"};
    expected.insert(expected.end(), transaction.begin(), transaction.end());
    expected.push_back("RSET");
    expected.insert(expected.end(), transaction.begin(), transaction.end());
    expected.push_back("QUIT");
    EXPECT_EQ(sessions[0].commands, expected);
}

TEST(SmtpClient, TheEndOfTheDataIsAnsweredLaterThanAnyOtherStep) {
    // Every other reply within a second; the one after the data may take longer.
    SmtpTestServer server;
    server.endDelay = std::chrono::milliseconds(2500);
    server.Start();
    CSmtpClient client;
    Prepare(client, server);
    client.timeout = 1;
    std::atomic<bool> awaited{false}, done{false};
    std::thread watch([&] {
        while (!done)
            awaited = awaited || client.AwaitsFinalReply();
    });
    int sent = client.Send();
    done = true;
    watch.join();
    EXPECT_EQ(sent, 0) << client.GetErrorText();
    EXPECT_TRUE(awaited);
    EXPECT_FALSE(client.AwaitsFinalReply());
}

TEST(SmtpClient, AHostThatNeverGreetsIsNoAnswerARefusalIsNot) {
    CTcpSocket silent;
    silent.Create(SOCK_STREAM, 5, false);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    silent.Bind(addr);
    silent.Listen(4);
    silent.GetSockName(addr);
    CSmtpClient client;
    client.timeout = 1;
    client.host = "127.0.0.1";
    client.port = ntohs(addr.sin_port);
    client.SetRecipients("b@there.example");
    client.message = "Subject: hi\r\n\r\nbody\r\n";
    EXPECT_EQ(client.Send(), -1);
    EXPECT_TRUE(client.NoAnswer()) << client.GetErrorText();
    client.port = RefusedPort();
    EXPECT_EQ(client.Send(), -1);
    EXPECT_FALSE(client.NoAnswer()) << client.GetErrorText();
    silent.CloseQuietly();
}
