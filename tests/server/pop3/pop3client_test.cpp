// The POP3 client against tests/e2e/pop3fake.py, a scriptable outside server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/pop3/pop3client.h"
#include "tests/common/netpeers.h"
#include "tests/common/tempfolder.h"

namespace {

namespace fs = std::filesystem;

// A self-signed certificate for one name (its own trust anchor).
void MakeCertificate(const fs::path& dir, const std::string& base, const std::string& name,
                     const std::string& altNames) {
    int rc = netpeers::Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes", "-days",
                            "1", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + altNames, "-keyout",
                            (dir / (base + ".key")).string(), "-out", (dir / (base + ".crt")).string()},
                           dir / (base + ".err"));
    ASSERT_EQ(rc, 0);
}

// Certificates made once per test program: one for localhost and 127.0.0.1,
// one for another name; trusted is a bundle of both.
struct Certificates {
    TempFolder folder;
    fs::path trusted;
    static const Certificates& Get() {
        static Certificates* certs = [] {
            auto* c = new Certificates;
            MakeCertificate(c->folder.Path(), "local", "localhost", "DNS:localhost,IP:127.0.0.1");
            MakeCertificate(c->folder.Path(), "wrong", "wrong.example", "DNS:wrong.example");
            c->trusted = c->folder.Path() / "trusted.pem";
            c->folder.Write("trusted.pem", c->folder.Read("local.crt") + c->folder.Read("wrong.crt"));
            return c;
        }();
        return *certs;
    }
    fs::path Cert(const std::string& base) const { return folder.Path() / (base + ".crt"); }
    fs::path Key(const std::string& base) const { return folder.Path() / (base + ".key"); }
};

class FakeServer {
  public:
    explicit FakeServer(const std::string& certBase = "") {
        std::vector<std::string> argv{"/usr/bin/python3", DORVEX_SOURCE_DIR "/tests/e2e/pop3fake.py",
                                      "--folder",         folder.Path().string(),
                                      "--user",           "fetch",
                                      "--password",       "s3cret"};
        if (!certBase.empty()) {
            const Certificates& certs = Certificates::Get();
            argv.insert(argv.end(),
                        {"--cert", certs.Cert(certBase).string(), "--key", certs.Key(certBase).string()});
        }
        fs::create_directories(folder.Path() / "mail");
        m_child = std::make_unique<netpeers::Child>(argv, folder.Path() / "stderr");
        std::string out = m_child->ReadUntil("\n", 30);
        if (out.starts_with("PORT "))
            port = std::atoi(out.c_str() + 5);
    }
    void AddMessage(const std::string& uid, const std::string& text) const {
        folder.Write("mail/" + uid, text);
    }
    void SetFaults(const std::string& json) const { folder.Write("faults", json); }
    bool HasMessage(const std::string& uid) const { return fs::exists(folder.Path() / "mail" / uid); }
    std::string Log() const { return folder.Read("log"); }

    TempFolder folder;
    int port = 0;

  private:
    std::unique_ptr<netpeers::Child> m_child;
};

class Pop3ClientTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(server.port, 0) << server.folder.Read("stderr");
        server.AddMessage("a1", "Subject: one\r\n\r\nfirst\r\n.dotted line\r\n..two dots\r\n");
        server.AddMessage("b2.", "Subject: two\r\n\r\nsecond\r\n");
        client.SetTimeout(10);
    }
    bool ConnectAndLogin() {
        return client.Connect("127.0.0.1", server.port) && client.Login("fetch", "s3cret");
    }

    FakeServer server;
    CPop3Client client;
};

TEST_F(Pop3ClientTest, ListsFetchesAndDeletes) {
    ASSERT_TRUE(ConnectAndLogin()) << client.GetErrorText();
    EXPECT_TRUE(client.IsConnected());

    const std::string firstSize = std::to_string(server.folder.Read("mail/a1").size());
    EXPECT_EQ(client.Execute(CPop3Client::CmdList, 0, 0), "1 " + firstSize + "\r\n2 24\r\n.\r\n");
    // The rest of the status line: number, blank, id, CR LF; an id ending in
    // "." is not taken for the end of anything.
    EXPECT_EQ(client.Execute(CPop3Client::CmdUidl, 2, 0), "2 b2.\r\n");
    EXPECT_EQ(client.Execute(CPop3Client::CmdUidl, 0, 0), "1 a1\r\n2 b2.\r\n.\r\n");
    // Wire form: leading dots stay doubled, the end line is kept.
    EXPECT_EQ(client.Execute(CPop3Client::CmdRetr, 1, 0),
              "Subject: one\r\n\r\nfirst\r\n..dotted line\r\n...two dots\r\n.\r\n");
    EXPECT_EQ(client.Execute(CPop3Client::CmdTop, 2, 0), "Subject: two\r\n\r\n.\r\n");
    EXPECT_EQ(client.Execute(7, 1, 0), "");

    EXPECT_TRUE(client.Delete(1));
    EXPECT_TRUE(client.Quit());
    EXPECT_FALSE(client.IsConnected());
    client.Close();
    EXPECT_EQ(client.GetErrorText(), "");
    EXPECT_FALSE(server.HasMessage("a1"));
    EXPECT_TRUE(server.HasMessage("b2."));
    EXPECT_EQ(server.Log(), "USER fetch\nPASS s3cret\nLIST\nUIDL 2\nUIDL\nRETR 1\nTOP 2 0\nDELE 1\nQUIT\n");
}

TEST_F(Pop3ClientTest, EmptyMailboxAndEmptyMessage) {
    server.AddMessage("c3", "");
    server.AddMessage("d4", "Subject: x\r\n\r\nno end");
    ASSERT_TRUE(ConnectAndLogin()) << client.GetErrorText();
    EXPECT_EQ(client.Execute(CPop3Client::CmdRetr, 3, 0), ".\r\n");
    EXPECT_EQ(client.Execute(CPop3Client::CmdRetr, 4, 0), "Subject: x\r\n\r\nno end\r\n.\r\n");
    EXPECT_TRUE(client.Quit());
    client.Close();

    fs::remove_all(server.folder.Path() / "mail");
    fs::create_directories(server.folder.Path() / "mail");
    ASSERT_TRUE(ConnectAndLogin()) << client.GetErrorText();
    EXPECT_EQ(client.Execute(CPop3Client::CmdList, 0, 0), ".\r\n");
    EXPECT_EQ(client.Execute(CPop3Client::CmdUidl, 0, 0), ".\r\n");
    EXPECT_TRUE(client.Quit());
}

TEST_F(Pop3ClientTest, RefusalsLeaveTheirTextAndTheConnectionUsable) {
    struct Case {
        const char* faults;
        bool connects;
        bool logsIn;
        const char* error;
        const char* lastCommand;
    };
    const Case cases[] = {
        {R"({"greeting": "-ERR go away"})", false, false, "Bad Connection", ""},
        {R"({"refuse": {"USER": "-ERR who"}})", true, false, "Bad User Name", "USER fetch\n"},
        {R"({"refuse": {"PASS": "-ERR no"}})", true, false, "Bad Password", "PASS s3cret\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        server.SetFaults(c.faults);
        fs::remove(server.folder.Path() / "log");
        CPop3Client fresh;
        fresh.SetTimeout(10);
        bool connected = fresh.Connect("127.0.0.1", server.port);
        EXPECT_EQ(connected, c.connects);
        if (connected) {
            EXPECT_EQ(fresh.Login("fetch", "s3cret"), c.logsIn);
        }
        EXPECT_EQ(fresh.GetErrorText(), c.error);
        EXPECT_TRUE(server.Log().ends_with(c.lastCommand)) << server.Log();
        fresh.Close();
    }

    // After a refused command the connection goes on, and a later success
    // keeps the old error text.
    server.SetFaults(R"({"refuse": {"UIDL": "-ERR not today", "DELE": "-ERR locked"}})");
    ASSERT_TRUE(ConnectAndLogin()) << client.GetErrorText();
    EXPECT_EQ(client.Execute(CPop3Client::CmdUidl, 1, 0), "");
    EXPECT_EQ(client.GetErrorText(), "Error occured during TOP");
    EXPECT_FALSE(client.Delete(1));
    EXPECT_EQ(client.GetErrorText(), "Error occured during DELE");
    EXPECT_NE(client.Execute(CPop3Client::CmdList, 0, 0), "");
    EXPECT_EQ(client.GetErrorText(), "Error occured during DELE");
    EXPECT_TRUE(client.Quit());
}

TEST_F(Pop3ClientTest, ConnectionLostInTheMiddleOfRetrIsAFailure) {
    server.SetFaults(R"({"drop_retr": [1]})");
    ASSERT_TRUE(ConnectAndLogin()) << client.GetErrorText();
    EXPECT_EQ(client.Execute(CPop3Client::CmdRetr, 1, 0), "");
    EXPECT_EQ(client.GetErrorText(), "receive data exception");
    client.Close();
    EXPECT_TRUE(server.HasMessage("a1"));
}

TEST_F(Pop3ClientTest, SilentOrFloodingServerEndsTheRead) {
    client.SetTimeout(1);
    server.SetFaults(R"({"stall": ["RETR"]})");
    ASSERT_TRUE(ConnectAndLogin()) << client.GetErrorText();
    EXPECT_EQ(client.Execute(CPop3Client::CmdRetr, 1, 0), "");
    EXPECT_EQ(client.GetErrorText(), "check response receive exception");
    client.Close();

    server.SetFaults(R"({"flood_retr": [2]})");
    client.SetMaxDataSize(1 << 20);
    ASSERT_TRUE(ConnectAndLogin()) << client.GetErrorText();
    EXPECT_EQ(client.Execute(CPop3Client::CmdRetr, 2, 0), "");
    EXPECT_EQ(client.GetErrorText(), "receive data exception");
    client.Close();
}

TEST_F(Pop3ClientTest, LineBreaksInCredentialsAreNeverSent) {
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port)) << client.GetErrorText();
    EXPECT_FALSE(client.Login("fetch", "s3cret\r\nDELE 1"));
    EXPECT_EQ(client.GetErrorText(), "Bad Password");
    EXPECT_FALSE(client.Login("fetch\nDELE 1", "s3cret"));
    EXPECT_EQ(client.GetErrorText(), "Bad User Name");
    EXPECT_TRUE(client.Quit());
    EXPECT_EQ(server.Log(), "QUIT\n");
}

TEST(Pop3ClientConnect, FailuresNameTheTarget) {
    CPop3Client client;
    client.SetTimeout(5);
    EXPECT_FALSE(client.Connect("no-such-host.invalid", 110));
    EXPECT_EQ(client.GetErrorText(), "connect remote host error (no-such-host.invalid : 110)");

    // A port nobody listens on.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = netpeers::Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    EXPECT_FALSE(client.Connect("127.0.0.1", port));
    ::close(fd);
    EXPECT_EQ(client.GetErrorText(),
              "(Connect) connect remote host error (127.0.0.1 : " + std::to_string(port) + ")");
}

// TLS from the first byte: the certificate and the host name are checked
// unless the account opts out, and nothing is sent before the check passed.
// One client serves every case, as one collection run uses one for all its
// accounts.
TEST(Pop3ClientTls, CertificateAndNameAreChecked) {
    const Certificates& certs = Certificates::Get();
    struct Case {
        const char* cert; // "" = plain POP3
        const char* host;
        bool verify;
        bool trusted;
        bool connects;
        const char* why; // the reason a refused certificate gives
    };
    const Case cases[] = {
        {"local", "localhost", true, true, true, ""},
        // trusted, but for another name
        {"wrong", "localhost", true, true, false, "certificate check failed: hostname mismatch, subject "},
        {"local", "127.0.0.1", true, true, true, ""},
        // not trusted at all
        {"local", "localhost", true, false, false,
         "certificate check failed: self-signed certificate, subject "},
        {"", "127.0.0.1", true, true, true, ""},
        {"wrong", "localhost", false, true, true, ""}, // the account's explicit opt-out
        {"local", "localhost", false, false, true, ""},
    };
    CPop3Client client;
    client.SetTimeout(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " " + c.host + (c.verify ? " verify" : " no-verify") +
                     (c.trusted ? " trusted" : " untrusted"));
        ::setenv("SSL_CERT_FILE", (c.trusted ? certs.trusted : certs.Cert("wrong")).c_str(), 1);
        FakeServer server(c.cert);
        ASSERT_NE(server.port, 0) << server.folder.Read("stderr");
        server.AddMessage("m1", "Subject: tls\r\n\r\nbody\r\n");
        client.SetUseSsl(*c.cert != '\0');
        client.SetVerifyCertificate(c.verify);
        bool connected = client.Connect(c.host, server.port);
        EXPECT_EQ(connected, c.connects) << client.GetErrorText();
        EXPECT_EQ(client.IsConnected(), c.connects);
        if (connected) {
            EXPECT_EQ(client.IsSsl(), *c.cert != '\0');
            EXPECT_TRUE(client.Login("fetch", "s3cret")) << client.GetErrorText();
            EXPECT_EQ(client.Execute(CPop3Client::CmdRetr, 1, 0), "Subject: tls\r\n\r\nbody\r\n.\r\n");
            EXPECT_TRUE(client.Quit());
        } else {
            const std::string error = client.GetErrorText();
            EXPECT_TRUE(error.starts_with(std::string("(SSL_connect: ") + c.why)) << error;
            EXPECT_NE(error.find(", issuer "), std::string::npos) << error;
            EXPECT_NE(error.find(", valid until "), std::string::npos) << error;
            EXPECT_TRUE(error.ends_with(
                ") connect remote host error (127.0.0.1 : " + std::to_string(server.port) + ")"))
                << error;
            EXPECT_FALSE(client.Login("fetch", "s3cret"));
            EXPECT_EQ(server.Log(), "");
        }
        client.Close();
    }
    ::unsetenv("SSL_CERT_FILE");
}

} // namespace
