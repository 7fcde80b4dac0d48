// The POP3 services against real clients: python3 poplib and curl.
#include "pop3fixture.h"

#include <set>

namespace pop3test {
namespace {

TEST_F(Pop3ServiceTest, RetrReturnsTheMessageByteForByteAndUidlIsStable) {
    const std::string name = Deliver("alice", "From: a@b\nSubject: dots\n\nline one\n.\n..\n.end\nlast\n");
    std::string out;
    ASSERT_EQ(RunPython(R"(
import poplib
def session():
    p = poplib.POP3('127.0.0.1', PORT, timeout=10)
    p.user('alice'); p.pass_('secret')
    return p
p = session()
resp, lines, octets = p.retr(1)
assert lines == [b'From: a@b', b'Subject: dots', b'', b'line one', b'.', b'..', b'.end', b'last'], lines
first = p.uidl()[1]
p.quit()
p = session()
assert p.uidl()[1] == first, (p.uidl(), first)
print(first[0].decode())
p.quit()
)",
                        out),
              0)
        << out;
    // The UIDL value is the stable part of the name.
    EXPECT_EQ(out, "1 " + StableMessageId(name) + "\n");
    fs::remove(Inbox("alice") / name);
}

TEST_F(Pop3ServiceTest, DeleRemovesOnlyAtQuit) {
    Deliver("bob@other.com", "Subject: one\n\nbody\n");
    const std::string usage = (Mailbox("bob@other.com") / "mailsize.dat").string();
    std::string out;
    // DELE, then a dropped connection: nothing is removed.
    ASSERT_EQ(RunPython(R"(
import poplib
p = poplib.POP3('127.0.0.1', PORT, timeout=10)
p.user('bob#other.com'); p.pass_('secret')
assert p.dele(1).startswith(b'+OK')
p.sock.close()
)",
                        out),
              0)
        << out;
    // The session ends on its own; the next login then succeeds and sees the message.
    ASSERT_EQ(RunPython(R"(
import poplib, time
for attempt in range(50):
    try:
        p = poplib.POP3('127.0.0.1', PORT, timeout=10)
        p.user('bob@other.com'); p.pass_('secret')
        break
    except poplib.error_proto:
        time.sleep(0.1)
assert p.stat()[0] == 1, p.stat()
assert p.dele(1).startswith(b'+OK')
p.quit()
)",
                        out),
              0)
        << out;
    EXPECT_EQ(MessageCount("bob@other.com"), 0u);
    EXPECT_NE(ReadFile(usage).find("-"), std::string::npos) << "usage not lowered";
}

TEST_F(Pop3ServiceTest, CurlReadsOverTls) {
    Deliver("carol", "Subject: tls\n\nover tls\n");
    const fs::path out = Program->Path() / "curl.out";
    // curl logs in with APOP, as the greeting offers it.
    pid_t pid = SpawnProgram({"curl", "-s", "-k", "--max-time", "20", "-u", "carol:secret", "-o",
                              out.string(), "pop3s://127.0.0.1:" + std::to_string(SecurePort) + "/1"});
    ASSERT_EQ(WaitProgram(pid), 0);
    EXPECT_EQ(ReadFile(out), "Subject: tls\r\n\r\nover tls\r\n");
    EXPECT_NE(ReadFile(Program->Path() / "logs" / "pop3ssl.log").find("login success: carol"),
              std::string::npos);
}

TEST_F(Pop3ServiceTest, AuthPlainLoginAndApop) {
    std::string out;
    ASSERT_EQ(RunPython(R"(
import base64, poplib
def connect():
    return poplib.POP3('127.0.0.1', PORT, timeout=10)
b64 = lambda s: base64.b64encode(s.encode()).decode()
# AUTH PLAIN with the initial response on the command line.
p = connect()
assert p._shortcmd('AUTH PLAIN ' + b64('\0u2\0secret')).startswith(b'+OK 0 messages')
p.quit()
# AUTH PLAIN with a continuation.
p = connect()
assert p._shortcmd('AUTH PLAIN') == b'+ '
assert p._shortcmd(b64('\0u2\0secret')).startswith(b'+OK')
p.quit()
# AUTH LOGIN prompts for the name and the password.
p = connect()
assert p._shortcmd('AUTH LOGIN') == b'+ VXNlcm5hbWU6'
assert p._shortcmd(b64('u3')) == b'+ UGFzc3dvcmQ6'
assert p._shortcmd(b64('secret')).startswith(b'+OK')
p.quit()
# APOP: the RFC 1939 digest of a recoverable password logs in.
p = connect()
assert p.apop('carol', 'secret').startswith(b'+OK')
p.quit()
# The password itself in place of the digest does not.
p = connect()
try:
    p._shortcmd('APOP carol secret'); raise AssertionError('plain APOP accepted')
except poplib.error_proto as e:
    assert str(e) == "b'-ERR authorization failed'", e
# No digest can be checked for a password stored as a hash.
p = connect()
try:
    p.apop('alice', 'secret'); raise AssertionError('APOP accepted for a hashed password')
except poplib.error_proto:
    pass
)",
                        out),
              0)
        << out;
    // None of the secrets reached the log.
    const std::string log = Pop3LogText();
    for (const char* secret : {"secret", "AHUyAHNlY3JldA==", "c2VjcmV0"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_NE(log.find("login success: carol"), std::string::npos);
}

TEST_F(Pop3ServiceTest, RefusedLogins) {
    struct Case {
        const char* user;
        const char* password;
        const char* logLine;
    } cases[] = {
        {"alice", "wrong", "alice not found or password error"},
        {"nobody", "secret", "nobody not found or password error"},
        {"dora", "secret", "dora account disabled"},
        {"nopop", "secret", "nopop pop3 disabled"},
    };
    for (const Case& c : cases) {
        RawClient client(Port);
        EXPECT_EQ(client.Line().substr(0, 3), "+OK");
        EXPECT_EQ(client.Ask(std::string("USER ") + c.user), "+OK\r\n");
        EXPECT_EQ(client.Ask(std::string("PASS ") + c.password), "-ERR authorization failed\r\n") << c.user;
        EXPECT_TRUE(client.Closed()) << "one login attempt per connection: " << c.user;
        EXPECT_NE(Pop3LogText().find(c.logLine), std::string::npos) << c.logLine;
    }
    std::string out;
    ASSERT_EQ(RunPython(R"(
import poplib
p = poplib.POP3('127.0.0.1', PORT, timeout=10)
p.user('dora')
try:
    p.pass_('secret'); raise AssertionError('disabled account logged in')
except poplib.error_proto as e:
    assert 'authorization failed' in str(e), e
)",
                        out),
              0)
        << out;
}

TEST_F(Pop3ServiceTest, SecondSessionOfAMailboxIsRefused) {
    RawClient first(Port);
    first.Login("u4", "secret");
    RawClient second(Port);
    EXPECT_EQ(second.Line().substr(0, 3), "+OK");
    second.Ask("USER u4");
    EXPECT_EQ(second.Ask("PASS secret"), "-ERR maildrop already locked\r\n");
    EXPECT_EQ(first.Ask("QUIT"), "+OK\r\n");
    EXPECT_TRUE(first.Closed());
    RawClient third(Port);
    third.Login("u4", "secret");
}

TEST_F(Pop3ServiceTest, MessagesRenamedByImapAreStillFound) {
    const std::string a = Deliver("u5", "Subject: a\n\nA\n");
    const std::string b = Deliver("u5", "Subject: b\n\nB\n");
    RawClient client(Port);
    client.Login("u5", "secret");
    // While the session runs, an IMAP session gives both UIDs and flags.
    for (std::string name : {a, b}) {
        std::string renamed = name;
        std::int32_t uid = 1;
        ASSERT_TRUE(RenameWithUid(Inbox("u5"), renamed, uid));
        std::string flagged = renamed;
        AddFlagLetter(flagged, 'S');
        fs::rename(Inbox("u5") / renamed, Inbox("u5") / flagged);
    }
    // Messages are numbered in name order.
    const bool aFirst = a < b;
    client.Send("RETR 1\r\n");
    EXPECT_EQ(client.Multi(),
              aFirst ? "+OK\r\nSubject: a\r\n\r\nA\r\n.\r\n" : "+OK\r\nSubject: b\r\n\r\nB\r\n.\r\n");
    EXPECT_EQ(client.Ask("DELE 2"), "+OK\r\n");
    EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
    EXPECT_TRUE(client.Closed());
    EXPECT_EQ(MessageCount("u5"), 1u);
    EXPECT_EQ(Pop3LogText().find("deleted messages error"), std::string::npos);
}

TEST_F(Pop3ServiceTest, LoginInAnyCaseOpensTheAccountsOwnMailbox) {
    Deliver("u1", "Subject: mine\n\nfor u1\n");
    Deliver("bob@other.com", "Subject: bobs\n\nfor bob\n");
    struct Case {
        const char* typed;
        const char* subject;
    } cases[] = {{"U1", "mine"}, {"u1@MAIN.com", "mine"}, {"BOB#Other.Com", "bobs"}};
    for (const Case& c : cases) {
        RawClient client(Port);
        client.Login(c.typed, "secret");
        client.Send("TOP 1 0\r\n");
        EXPECT_EQ(client.Multi(), std::string("+OK\r\nSubject: ") + c.subject + "\r\n\r\n.\r\n") << c.typed;
        EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
        EXPECT_TRUE(client.Closed());
    }
    // No folder was made for the spellings typed.
    for (const char* folder : {"U1", "u1@MAIN.com", "BOB@Other.Com"})
        EXPECT_FALSE(fs::exists(Mailbox(folder))) << folder;
    // One lock for every spelling: a second session is refused.
    RawClient first(Port);
    first.Login("u1", "secret");
    RawClient second(Port);
    second.Line();
    second.Ask("USER U1");
    EXPECT_EQ(second.Ask("PASS secret"), "-ERR maildrop already locked\r\n");
    EXPECT_EQ(first.Ask("QUIT"), "+OK\r\n");
}

TEST_F(Pop3ServiceTest, CopiesOfOneMessageStayApart) {
    // Two copies that share a stable id, as older versions made them, and
    // a copy made now.
    fs::create_directories(Inbox("u9"));
    const std::string one = "1700000000.1.1,S=20.1.S", two = "1700000000.1.1,S=20.2.S";
    std::ofstream(Inbox("u9") / one, std::ios::binary) << "Subject: c\r\n\r\none\r\n.\r\n";
    std::ofstream(Inbox("u9") / two, std::ios::binary) << "Subject: c\r\n\r\ntwo\r\n.\r\n";
    const std::string three = MakeCopyFileName(one, 3);
    std::ofstream(Inbox("u9") / three, std::ios::binary) << "Subject: c\r\n\r\nthree\r\n.\r\n";

    RawClient client(Port);
    client.Login("u9", "secret");
    client.Send("UIDL\r\n");
    std::istringstream listing(client.Multi());
    std::set<std::string> uidls;
    for (std::string line; std::getline(listing, line);)
        if (line.find(' ') != std::string::npos)
            uidls.insert(line.substr(line.find(' ') + 1));
    EXPECT_EQ(uidls.size(), 3u) << "UIDL values repeat";

    // An IMAP session flags the first copy and the second one while POP3 reads.
    std::string oneFlagged = one, twoFlagged = two;
    AddFlagLetter(oneFlagged, 'F');
    AddFlagLetter(twoFlagged, 'R');
    fs::rename(Inbox("u9") / one, Inbox("u9") / oneFlagged);
    fs::rename(Inbox("u9") / two, Inbox("u9") / twoFlagged);
    client.Send("RETR 2\r\n");
    EXPECT_EQ(client.Multi(), "+OK\r\nSubject: c\r\n\r\ntwo\r\n.\r\n");
    client.Send("RETR 1\r\n");
    EXPECT_EQ(client.Multi(), "+OK\r\nSubject: c\r\n\r\none\r\n.\r\n");
    EXPECT_EQ(client.Ask("DELE 1"), "+OK\r\n");
    EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
    EXPECT_TRUE(client.Closed());
    EXPECT_FALSE(fs::exists(Inbox("u9") / oneFlagged));
    EXPECT_TRUE(fs::exists(Inbox("u9") / twoFlagged));
    EXPECT_TRUE(fs::exists(Inbox("u9") / three));
}

TEST_F(Pop3ServiceTest, StoredBytesGoOutUnchanged) {
    // A NUL byte, a stray QUIT behind the end line, a file without end line.
    using namespace std::string_literals;
    fs::create_directories(Inbox("u6"));
    const std::string withNul = "Subject: n\r\n\r\nbefore\0after\r\n.\r\n"s;
    std::ofstream(Inbox("u6") / "100.1.1,S=31", std::ios::binary) << withNul;
    std::ofstream(Inbox("u6") / "100.2.1,S=10", std::ios::binary) << "Subject: q\r\n\r\nx\r\n.\r\nQUIT\r\n";
    std::ofstream(Inbox("u6") / "100.3.1,S=10", std::ios::binary) << "Subject: e\r\n\r\nno end";
    RawClient client(Port);
    client.Login("u6", "secret");
    client.Send("RETR 1\r\n");
    EXPECT_EQ(client.Multi(), "+OK\r\n" + withNul);
    client.Send("RETR 2\r\n");
    EXPECT_EQ(client.Multi(), "+OK\r\nSubject: q\r\n\r\nx\r\n.\r\n");
    client.Send("RETR 3\r\n");
    EXPECT_EQ(client.Multi(), "+OK\r\nSubject: e\r\n\r\nno end\r\n.\r\n");
    // LIST reports the octets RETR sends before its end line (the name's size
    // is only for the quota): the end line, the stray QUIT and the line end
    // RETR adds counted as the client sees them.
    client.Send("LIST\r\n");
    EXPECT_EQ(client.Multi(), "+OK\r\n1 " + std::to_string(withNul.size() - 3) + "\r\n2 17\r\n3 22\r\n.\r\n");
}

} // namespace
} // namespace pop3test
