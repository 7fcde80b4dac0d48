#include "common/tcpsocket.h"

#include "common/stringexception.h"
#include "tests/common/netpeers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

using namespace netpeers;

namespace {

// The text of the CStringException that fn throws, "" when it throws none.
std::string ThrownText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const CStringException& e) {
        return e.what();
    }
    return "";
}

std::string ReceiveLine(CTcpSocket& s, int timeout = 0) {
    std::string line;
    char c;
    while (s.Receive(&c, 1, timeout) == 1) {
        line += c;
        if (c == '\n')
            break;
    }
    return line;
}

// A listener on 127.0.0.1 with a port of the system's choice.
unsigned short Listen(CTcpSocket& listener, int timeout, bool tls, const std::string& cert = "",
                      const std::string& key = "") {
    listener.Create(SOCK_STREAM, timeout, tls);
    if (tls)
        listener.InitSsl(false, cert.c_str(), key.c_str());
    listener.Bind(Loopback(0));
    listener.Listen(10);
    sockaddr_in addr;
    listener.GetSockName(addr);
    return ntohs(addr.sin_port);
}

class TlsSocketTest : public ::testing::Test {
  protected:
    void SetUp() override { MakeCertificate(m_dir.Path()); }
    std::string Cert() const { return (m_dir.Path() / "server.crt").string(); }
    std::string Key() const { return (m_dir.Path() / "server.key").string(); }
    std::filesystem::path ErrFile() const { return m_dir.Path() / "peer.err"; }

    TempDir m_dir;
};

} // namespace

TEST_F(TlsSocketTest, EchoWithOpensslClientAndReceiveTimeout) {
    CTcpSocket listener;
    unsigned short port = Listen(listener, 5, true, Cert(), Key());
    Child client(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet", "-no_ign_eof"},
        ErrFile());
    CTcpSocket conn;
    sockaddr_in peer;
    ASSERT_TRUE(listener.Accept(conn, peer));
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    client.Send("hello over tls\n");
    ASSERT_EQ(ReceiveLine(conn), "hello over tls\n");
    const std::string reply = "echo: hello over tls\r\n";
    EXPECT_EQ(conn.Write(reply.data(), static_cast<int>(reply.size())), static_cast<int>(reply.size()));
    EXPECT_NE(client.ReadUntil("echo: hello over tls", 10).find("echo: hello over tls"), std::string::npos);

    // A silent peer: the per-call time-out fires.
    auto start = std::chrono::steady_clock::now();
    char c;
    EXPECT_EQ(ThrownText([&] { conn.Receive(&c, 1, 1); }), "Receive timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    // Bytes sent together are handed out one by one without waiting on the socket.
    client.Send("ab\n");
    EXPECT_EQ(ReceiveLine(conn, 1), "ab\n");

    // The peer closes: Receive returns 0.
    client.CloseInput();
    EXPECT_EQ(conn.Receive(&c, 1, 5), 0);
    conn.Close();
    EXPECT_FALSE(conn.IsOpen());
    EXPECT_EQ(client.Wait(), 0);
    listener.Close();
}

TEST_F(TlsSocketTest, OldProtocolVersionIsRefused) {
    CTcpSocket listener;
    unsigned short port = Listen(listener, 5, true, Cert(), Key());
    Child client(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-tls1_1", "-quiet"},
        ErrFile());
    CTcpSocket conn;
    sockaddr_in peer;
    ASSERT_TRUE(listener.Accept(conn, peer));
    char c;
    EXPECT_EQ(ThrownText([&] { conn.Receive(&c, 1); }), "SSL_accept");
    conn.CloseQuietly();
    EXPECT_NE(client.Wait(), 0);
    listener.Close();
}

// Accept never runs the handshake: a silent or garbage-sending client fails
// in its own connection's first Receive, and the listener goes on.
TEST_F(TlsSocketTest, BadClientsFailInTheirOwnConnection) {
    CTcpSocket listener;
    unsigned short port = Listen(listener, 1, true, Cert(), Key());
    struct Case {
        const char* name;
        std::string sends;
    } cases[] = {{"silent", ""}, {"garbage", "EHLO not a tls hello\r\n"}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CTcpSocket raw;
        raw.Create(SOCK_STREAM, 5, false);
        raw.Connect(Loopback(port));
        if (!tc.sends.empty())
            raw.Write(tc.sends.data(), static_cast<int>(tc.sends.size()));
        CTcpSocket conn;
        sockaddr_in peer;
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(listener.Accept(conn, peer));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        char c;
        EXPECT_EQ(ThrownText([&] { conn.Receive(&c, 1); }), "SSL_accept");
        conn.CloseQuietly();
        raw.Close();
    }
    listener.Close();
}

// A client that never finishes its handshake is let go after the listener's
// handshake limit, not after the connection's (long) idle time-out.
TEST_F(TlsSocketTest, HandshakeLimitOfAcceptedConnections) {
    CTcpSocket listener;
    unsigned short port = Listen(listener, 60, true, Cert(), Key());
    listener.SetHandshakeTimeout(1);
    CTcpSocket raw;
    raw.Create(SOCK_STREAM, 5, false);
    raw.Connect(Loopback(port));
    CTcpSocket conn;
    sockaddr_in peer;
    ASSERT_TRUE(listener.Accept(conn, peer));
    EXPECT_EQ(60, conn.GetTimeout());
    auto start = std::chrono::steady_clock::now();
    char c;
    EXPECT_EQ(ThrownText([&] { conn.Receive(&c, 1); }), "SSL_accept");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    conn.CloseQuietly();
    raw.Close();
    listener.Close();
}

// Our own client against our own server: certificate and name checks.
TEST_F(TlsSocketTest, ClientVerifiesPeerCertificateAndName) {
    struct Case {
        const char* name;
        const char* verifyHost; // nullptr: no verification
        bool trustOurCa;
        bool ok;
    } cases[] = {
        {"unverified", nullptr, false, true},          {"trusted name", "localhost", true, true},
        {"trusted address", "127.0.0.1", true, true},  {"wrong name", "mail.example.org", true, false},
        {"unknown issuer", "localhost", false, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CTcpSocket listener;
        unsigned short port = Listen(listener, 5, true, Cert(), Key());
        auto server = std::async(std::launch::async, [&] {
            CTcpSocket conn;
            sockaddr_in peer;
            listener.Accept(conn, peer);
            std::string line;
            try {
                line = ReceiveLine(conn);
                conn.Write(line.data(), static_cast<int>(line.size()));
            } catch (const CStringException&) {
            }
            conn.CloseQuietly();
            return line;
        });
        if (tc.trustOurCa)
            ::setenv("SSL_CERT_FILE", Cert().c_str(), 1);
        else
            ::setenv("SSL_CERT_FILE", (m_dir.Path() / "no-such-file").c_str(), 1);
        CTcpSocket client;
        client.Create(SOCK_STREAM, 5, false);
        client.InitSsl(true);
        if (tc.verifyHost)
            client.VerifyPeer(tc.verifyHost);
        std::string error = ThrownText([&] { client.Connect(Loopback(port)); });
        ::unsetenv("SSL_CERT_FILE");
        if (tc.ok) {
            EXPECT_EQ(error, "");
            client.Write("ping\n", 5);
            EXPECT_EQ(ReceiveLine(client), "ping\n");
        } else {
            EXPECT_EQ(error, "SSL_connect");
        }
        client.CloseQuietly();
        server.get();
        listener.Close();
    }
}

TEST_F(TlsSocketTest, StartTlsOnPlainConnection) {
    CTcpSocket listener;
    unsigned short port = Listen(listener, 5, false);
    auto server = std::async(std::launch::async, [&] {
        CTcpSocket conn;
        sockaddr_in peer;
        listener.Accept(conn, peer);
        std::string first = ReceiveLine(conn);
        conn.Write("220 go ahead\r\n", 14);
        conn.InitSsl(false, Cert().c_str(), Key().c_str());
        conn.SslAccept();
        std::string second = ReceiveLine(conn);
        conn.Close();
        return first + second;
    });
    CTcpSocket client;
    client.Create(SOCK_STREAM, 5, false);
    client.Connect(Loopback(port));
    client.Write("STARTTLS\r\n", 10);
    EXPECT_EQ(ReceiveLine(client), "220 go ahead\r\n");
    client.InitSsl(true);
    client.SslConnect();
    client.Write("secret\r\n", 8);
    EXPECT_EQ(server.get(), "STARTTLS\r\nsecret\r\n");
    char c;
    EXPECT_EQ(client.Receive(&c, 1), 0);
    client.Close();
    listener.Close();
}

TEST_F(TlsSocketTest, ContextSetupErrors) {
    TempDir other;
    MakeCertificate(other.Path(), "other");
    std::string otherKey = (other.Path() / "other.key").string();
    std::string missing = (m_dir.Path() / "missing.pem").string();
    struct Case {
        const char* name;
        std::function<void(CTcpSocket&)> run;
        std::string error;
    } cases[] = {
        {"matching pair", [&](CTcpSocket& s) { s.InitSsl(false, Cert().c_str(), Key().c_str()); }, ""},
        {"certificate without key", [&](CTcpSocket& s) { s.InitSsl(false, Cert().c_str(), nullptr); }, ""},
        {"missing certificate", [&](CTcpSocket& s) { s.InitSsl(false, missing.c_str(), Key().c_str()); },
         "SSL_CTX_use_certificate_file"},
        {"missing key", [&](CTcpSocket& s) { s.InitSsl(false, Cert().c_str(), missing.c_str()); },
         "SSL_CTX_use_PrivateKey_file"},
        {"key of another certificate",
         [&](CTcpSocket& s) { s.InitSsl(false, Cert().c_str(), otherKey.c_str()); },
         "SSL_CTX_check_private_key"},
        {"SslAccept before InitSsl", [](CTcpSocket& s) { s.SslAccept(); }, "Not use SSL"},
        {"SslConnect before InitSsl", [](CTcpSocket& s) { s.SslConnect(); }, "Not use SSL"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CTcpSocket s;
        s.Create(SOCK_STREAM, 5, false);
        EXPECT_EQ(ThrownText([&] { tc.run(s); }), tc.error);
        EXPECT_EQ(s.IsSsl(), tc.error.empty() && std::string(tc.name).find("before") == std::string::npos);
        s.Close();
    }
}

TEST(TcpSocketTest, ShutdownWakesBlockedAccept) {
    CTcpSocket listener;
    Listen(listener, 5, false);
    auto acceptor = std::async(std::launch::async, [&] {
        CTcpSocket conn;
        sockaddr_in peer;
        return ThrownText([&] {
            while (!listener.Accept(conn, peer)) {
            }
        });
    });
    EXPECT_EQ(acceptor.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    listener.Shutdown();
    ASSERT_EQ(acceptor.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(acceptor.get(), "Accept");
    listener.Close();
}

// Out of descriptors, Accept reports the shortage and the listener goes on.
TEST(TcpSocketTest, TransientAcceptErrorKeepsListener) {
    CTcpSocket listener;
    unsigned short port = Listen(listener, 5, false);
    CTcpSocket client;
    client.Create(SOCK_STREAM, 5, false);
    client.Connect(Loopback(port));

    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowestFree = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    CTcpSocket conn;
    sockaddr_in peer;
    bool accepted = true;
    std::string error = ThrownText([&] { accepted = listener.Accept(conn, peer); });
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(accepted);
    EXPECT_EQ(listener.GetAcceptError(), EMFILE);

    ASSERT_TRUE(listener.Accept(conn, peer));
    EXPECT_EQ(listener.GetAcceptError(), 0);
    conn.Close();
    client.Close();
    listener.Close();
}

TEST(TcpSocketTest, PlainStreamErrorsAndClose) {
    CTcpSocket never;
    never.Close(); // no socket: nothing happens
    never.CloseQuietly();

    CTcpSocket listener;
    unsigned short port = Listen(listener, 1, false);
    CTcpSocket client;
    client.Create(SOCK_STREAM, 1, false);
    client.Connect(Loopback(port));
    CTcpSocket conn;
    sockaddr_in peer;
    ASSERT_TRUE(listener.Accept(conn, peer));
    EXPECT_EQ(conn.GetTimeout(), 1);

    char c;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ThrownText([&] { conn.Receive(&c, 1); }), "Receive timeout"); // 0 = the object's time-out
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    EXPECT_EQ(client.Write("", 0), 0);
    client.Close();
    EXPECT_EQ(conn.Receive(&c, 1), 0);
    // Writing to a peer that is gone fails as "Write" and never raises SIGPIPE.
    std::string big(1 << 20, 'x');
    EXPECT_EQ(ThrownText([&] {
                  for (int i = 0; i < 8; ++i)
                      conn.Write(big.data(), static_cast<int>(big.size()));
              }),
              "Write");
    conn.Close();

    listener.Close();
    CTcpSocket refused;
    refused.Create(SOCK_STREAM, 1, false);
    EXPECT_EQ(ThrownText([&] { refused.Connect(Loopback(port)); }), "Connect");
    refused.Close();
}

TEST(TcpSocketTest, Datagrams) {
    CTcpSocket a, b;
    a.Create(SOCK_DGRAM, 1, false);
    b.Create(SOCK_DGRAM, 1, false);
    a.Bind(Loopback(0));
    sockaddr_in aAddr;
    a.GetSockName(aAddr);
    EXPECT_EQ(b.SendDatagram("query", 5, aAddr), 5);
    char buf[64];
    sockaddr_in from;
    ASSERT_EQ(a.ReceiveDatagram(buf, sizeof buf, from), 5);
    EXPECT_EQ(std::string(buf, 5), "query");
    EXPECT_EQ(ThrownText([&] { a.ReceiveDatagram(buf, sizeof buf, from, 1); }), "Receive timeout");

    CTcpSocket tls;
    tls.Create(SOCK_DGRAM, 1, true);
    EXPECT_EQ(tls.SendDatagram("x", 1, aAddr), 0);
    EXPECT_EQ(tls.ReceiveDatagram(buf, sizeof buf, from), 0);
    tls.Close();
    a.Close();
    b.Close();
}
