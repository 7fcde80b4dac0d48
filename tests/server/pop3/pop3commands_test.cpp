// The exact replies of the POP3 commands, over a plain socket.
#include "pop3fixture.h"
#include "common/digests.h"
#include "server/foundation/saslplain.h"
#include "server/pop3/pop3session.h"

namespace pop3test {
namespace {

struct Exchange {
    const char* command;
    const char* reply; // the first reply line, or the whole multi-line reply
    bool multi = false;
};

void Converse(RawClient& client, const std::vector<Exchange>& exchanges) {
    for (const Exchange& e : exchanges) {
        client.Send(std::string(e.command) + "\r\n");
        EXPECT_EQ(e.multi ? client.Multi() : client.Line(), e.reply) << e.command;
    }
}

TEST_F(Pop3ServiceTest, AuthorizationState) {
    RawClient client(Port);
    const std::string greeting = client.Line();
    EXPECT_TRUE(greeting.starts_with("+OK test.host Dorvex POP3 ready <")) << greeting;
    EXPECT_TRUE(greeting.ends_with(">\r\n")) << greeting;
    // A blank line is answered, as every command is, and counts as no unknown command.
    client.Send("   \r\n\r\n\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.Line(), "-ERR empty command\r\n");
    Converse(
        client,
        {
            {"STAT", "-ERR authorization first\r\n"},
            {"RETR 1", "-ERR authorization first\r\n"},
            {"noop   ", "+OK\r\n"},
            {"PASS secret", "-ERR USER first\r\n"},
            {"USER", "-ERR syntax error\r\n"},
            {"APOP alice", "-ERR syntax error\r\n"},
            {"AUTH", "+OK Authentication methods\r\nPLAIN\r\nLOGIN\r\n.\r\n", true},
            {"AUTH CRAM-MD5", "-ERR syntax error\r\n"},
            {"CAPA", "+OK Capability list follows\r\nSASL PLAIN LOGIN\r\nTOP\r\nUSER\r\nUIDL\r\n.\r\n", true},
            {"USERX alice", "+OK\r\n"}, // four letters decide
        });
    // APOP with a name alone forgot the USER before it.
    Converse(client, {{"APOP alice", "-ERR syntax error\r\n"}, {"PASS secret", "-ERR USER first\r\n"}});

    CPop3Session::EnableNtlmAuth(1);
    Converse(client,
             {{"CAPA", "+OK Capability list follows\r\nSASL PLAIN LOGIN NTLM\r\nTOP\r\nUSER\r\nUIDL\r\n.\r\n",
               true}});
    CPop3Session::EnableNtlmAuth(0);

    // The fifteenth unrecognised line ends the connection like QUIT.
    for (int i = 1; i < 15; ++i)
        ASSERT_EQ(client.Ask("XYZZY " + std::to_string(i)), "-ERR authorization first\r\n") << i;
    EXPECT_EQ(client.Ask("XYZZY 15"), "+OK\r\n");
    EXPECT_TRUE(client.Closed());
}

TEST_F(Pop3ServiceTest, TransactionCommands) {
    fs::create_directories(Inbox("u7"));
    std::ofstream(Inbox("u7") / "100.1.1,S=2048", std::ios::binary)
        << "From: x\r\nSubject: one\r\n\r\nb1\r\nb2\r\nb3\r\n.\r\n";
    std::ofstream(Inbox("u7") / "100.2.1,S=9.4.S", std::ios::binary) << "Subject: two\r\n\r\nbody\r\n.\r\n";
    fs::create_directories(Inbox("u7") / "sub");
    std::ofstream(Inbox("u7") / ".hidden", std::ios::binary) << "not a message";
    const ServiceStatistics before = Pop3Listener().GetStatistics();

    RawClient client(Port);
    EXPECT_EQ(client.Line().substr(0, 3), "+OK");
    EXPECT_EQ(client.Ask("USER u7"), "+OK\r\n");
    EXPECT_EQ(client.Ask("PASS secret"), "+OK 2 messages\r\n");
    Converse(client, {
                         {"STAT", "+OK 2 59\r\n"},
                         {"LIST", "+OK\r\n1 37\r\n2 22\r\n.\r\n", true},
                         {"LIST 2", "+OK 2 22\r\n"},
                         {"UIDL", "+OK\r\n1 100.1.1,S=2048\r\n2 100.2.1,S=9\r\n.\r\n", true},
                         {"RETR 0", "-ERR messages are counted from 1\r\n"},
                         {"RETR x", "-ERR syntax error\r\n"},
                         {"RETR 3", "-ERR not that many messages\r\n"},
                         {"RETR 99999999999999999999", "-ERR not that many messages\r\n"},
                         {"RETR 2z", "+OK\r\nSubject: two\r\n\r\nbody\r\n.\r\n", true},
                         {"TOP 1 0", "+OK\r\nFrom: x\r\nSubject: one\r\n\r\n.\r\n", true},
                         {"TOP 1", "+OK\r\nFrom: x\r\nSubject: one\r\n\r\n.\r\n", true},
                         {"TOPX 1 2", "+OK\r\nFrom: x\r\nSubject: one\r\n\r\nb1\r\nb2\r\n.\r\n", true},
                         {"TOP 1 9", "+OK\r\nFrom: x\r\nSubject: one\r\n\r\nb1\r\nb2\r\nb3\r\n.\r\n", true},
                         {"TOP", "-ERR syntax error\r\n"},
                         {"LAST", "+OK 0\r\n"},
                         {"USER alice", "-ERR unimplemented\r\n"},
                         {"DELE", "-ERR syntax error\r\n"},
                         {"DELE 1", "+OK\r\n"},
                         {"DELE 1", "-ERR already deleted\r\n"},
                         {"RETR 1", "-ERR already deleted\r\n"},
                         {"LIST", "+OK\r\n2 22\r\n.\r\n", true},
                         {"STAT", "+OK 1 22\r\n"},
                         {"RSET", "+OK\r\n"},
                         {"STAT", "+OK 2 59\r\n"},
                         {"DELE 1", "+OK\r\n"},
                     });
    const ServiceStatistics after = Pop3Listener().GetStatistics();
    EXPECT_EQ(after.messagetotal - before.messagetotal, 5u); // one RETR and four TOPs
    EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
    EXPECT_TRUE(client.Closed());
    // The quota usage drops by the size in the name, not the size on disk.
    EXPECT_EQ(ReadFile(Mailbox("u7") / "mailsize.dat"), "-2048 -1\r\n");
    EXPECT_FALSE(fs::exists(Inbox("u7") / "100.1.1,S=2048"));
    EXPECT_TRUE(fs::exists(Inbox("u7") / "100.2.1,S=9.4.S"));
    const std::string log = Pop3LogText();
    EXPECT_NE(log.find("command = DELE 1"), std::string::npos);
    EXPECT_NE(log.find("unrecognized command = USER"), std::string::npos);
    EXPECT_EQ(log.find("unrecognized command = USER alice"), std::string::npos);
}

TEST_F(Pop3ServiceTest, MalformedAuthEndsTheConnection) {
    struct Case {
        std::string command;
        const char* reply;
    } cases[] = {
        {"AUTH PLAIN " + EncodeBase64(std::string(1, '\0') + std::string(MaxLoginNameLength + 1, 'a') +
                                      std::string("\0secret", 7)),
         "-ERR malformed input\r\n"},
        {"AUTH PLAIN " + std::string(MaxSaslPlainText + 4, 'A'), "-ERR input too long\r\n"},
        {"AUTH PLAIN " + EncodeBase64(std::string("\0u8\0wrong", 9)), "-ERR authorization failed\r\n"},
        {"AUTH LOGIN " + EncodeBase64(std::string(200, 'u')), "+ UGFzc3dvcmQ6\r\n"},
    };
    for (const Case& c : cases) {
        RawClient client(Port);
        client.Line();
        EXPECT_EQ(client.Ask(c.command), c.reply) << c.command;
        if (std::string(c.reply).starts_with("+")) {
            // A name too long for its field decodes to nothing: the login fails.
            EXPECT_EQ(client.Ask(EncodeBase64("secret")), "-ERR authorization failed\r\n");
        }
        EXPECT_TRUE(client.Closed()) << c.command;
    }
}

TEST_F(Pop3ServiceTest, TopOfMessagesOverABlock) {
    // Body lines of 100 bytes after a 37-byte header: the CR LF of body line
    // 655 straddles the first 64 KiB block. The second message has a header
    // of more than a block.
    const std::string header = "Subject: big\r\nX: 1234567890123456\r\n\r\n";
    ASSERT_EQ(header.size(), 37u);
    std::vector<std::string> body;
    for (int i = 1; i <= 1000; ++i) {
        std::string line = (i == 3 ? ".." : "") + std::to_string(i) + " ";
        body.push_back(line + std::string(98 - line.size(), 'b') + "\r\n");
    }
    std::string bigHeader;
    for (int i = 0; i < 800; ++i)
        bigHeader += "X-Pad: " + std::string(91, 'h') + "\r\n";
    bigHeader += "\r\n";
    auto join = [&](const std::string& head, size_t lines) {
        std::string text = head;
        for (size_t i = 0; i < lines && i < body.size(); ++i)
            text += body[i];
        return text;
    };
    fs::create_directories(Inbox("u10"));
    std::ofstream(Inbox("u10") / "100.1.1,S=1", std::ios::binary) << join(header, 1000) << ".\r\n";
    std::ofstream(Inbox("u10") / "100.2.1,S=1", std::ios::binary) << join(bigHeader, 2) << ".\r\n";

    RawClient client(Port);
    client.Login("u10", "secret");
    struct Case {
        int message;
        int lines;
        std::string reply;
    } cases[] = {
        {1, 0, header + ".\r\n"},
        {1, 3, join(header, 3) + ".\r\n"},
        {1, 654, join(header, 654) + ".\r\n"},
        {1, 655, join(header, 655) + ".\r\n"},
        {1, 656, join(header, 656) + ".\r\n"},
        {1, 999, join(header, 999) + ".\r\n"},
        {1, 1000, join(header, 1000) + ".\r\n"},
        {1, 5000, join(header, 1000) + ".\r\n"},
        {2, 0, bigHeader + ".\r\n"},
        {2, 1, join(bigHeader, 1) + ".\r\n"},
    };
    for (const Case& c : cases) {
        client.Send("TOP " + std::to_string(c.message) + " " + std::to_string(c.lines) + "\r\n");
        EXPECT_EQ(client.Multi(), "+OK\r\n" + c.reply) << c.message << " " << c.lines;
    }
    client.Send("RETR 1\r\n");
    EXPECT_EQ(client.Multi(), "+OK\r\n" + join(header, 1000) + ".\r\n");
    EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
}

TEST_F(Pop3ServiceTest, AuthorizationIdentityAndCancel) {
    struct Case {
        std::string identities;
        const char* reply;
    } refused[] = {
        {std::string("u3\0u2\0secret", 12), "-ERR authorization failed\r\n"},
        {std::string("alice\0u2\0wrong", 14), "-ERR authorization failed\r\n"},
    };
    for (const Case& c : refused) {
        RawClient client(Port);
        client.Line();
        EXPECT_EQ(client.Ask("AUTH PLAIN " + EncodeBase64(c.identities)), c.reply);
        EXPECT_TRUE(client.Closed());
    }
    EXPECT_NE(Pop3LogText().find("u2 may not act as u3"), std::string::npos);

    // "*" cancels at every prompt; the connection stays for another try.
    RawClient client(Port);
    client.Line();
    Converse(client, {
                         {"AUTH PLAIN", "+ \r\n"},
                         {"*", "-ERR authentication cancelled\r\n"},
                         {"AUTH LOGIN", "+ VXNlcm5hbWU6\r\n"},
                         {"*", "-ERR authentication cancelled\r\n"},
                         {("AUTH LOGIN " + EncodeBase64("u2")).c_str(), "+ UGFzc3dvcmQ6\r\n"},
                         {"*", "-ERR authentication cancelled\r\n"},
                         {("AUTH PLAIN " + EncodeBase64(std::string("U2\0u2\0secret", 12))).c_str(),
                          "+OK 0 messages\r\n"},
                         {"QUIT", "+OK\r\n"},
                     });
}

TEST_F(Pop3ServiceTest, ClientTextInTheLogIsEscapedAndShort) {
    const std::string name = "mallory login success: mallory " + std::string(90, 'z');
    RawClient client(Port);
    client.Line();
    EXPECT_EQ(client.Ask("XPAS hunter2"), "-ERR authorization first\r\n");
    EXPECT_EQ(client.Ask("USER " + name), "+OK\r\n");
    EXPECT_EQ(client.Ask("PASS hunter2"), "-ERR authorization failed\r\n");
    const std::string log = Pop3LogText();
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_NE(log.find("unrecognized command = XPAS\r\n"), std::string::npos);
    EXPECT_EQ(log.find("login success: mallory"), std::string::npos);
    // Blanks escaped, cut after 64 characters.
    const std::string shown =
        "mallory\\x20login\\x20success:\\x20mallory\\x20" + std::string(33, 'z') + "...";
    EXPECT_NE(log.find(shown + " not found or password error"), std::string::npos) << log;
}

// A line longer than a command may be is refused whole, as SMTP and FTP refuse
// one: no part of it runs, and the session goes on.
TEST_F(Pop3ServiceTest, LongLineIsRefusedWhole) {
    RawClient client(Port);
    client.Line();
    const std::string lines[] = {
        std::string(512, 'X') + "NOOP",
        "NOOP " + std::string(507, 'a') + "QUIT",
        "PASS " + std::string(5000, 'p') + "QUIT",
    };
    for (const std::string& line : lines) {
        client.Send(line + "\r\n");
        EXPECT_EQ(client.Line(), "-ERR line too long\r\n") << line.substr(0, 16);
        EXPECT_EQ(client.Ask("NOOP"), "+OK\r\n");
    }
    // 512 bytes with the line end are a command still.
    EXPECT_EQ(client.Ask("NOOP" + std::string(506, ' ')), "+OK\r\n");
    EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
    EXPECT_TRUE(client.Closed());
    EXPECT_NE(Pop3LogText().find("command line too long, refused"), std::string::npos);
}

} // namespace
} // namespace pop3test
