#include "common/socksproxy.h"

#include "common/stringexception.h"
#include "common/tcpsocket.h"
#include "tests/common/netpeers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <memory>

using namespace netpeers;

namespace {

// A small SOCKS 4 / SOCKS 5 proxy. It prints its port, then serves each
// client in a thread. It passes the target's first bytes in the same write as
// its own reply, so a client that reads past the reply loses them.
const char* kProxyScript = R"PY(
import socket, sys, threading
mode, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()

def recvn(c, n):
    data = b''
    while len(data) < n:
        part = c.recv(n - len(data))
        if not part:
            raise EOFError
        data += part
    return data

def pump(a, b):
    try:
        while True:
            data = a.recv(4096)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

def relay(c, ip, port, reply):
    t = socket.create_connection((ip, port))
    t.settimeout(0.5)
    try:
        first = t.recv(4096)
    except socket.timeout:
        first = b''
    t.settimeout(None)
    c.sendall(reply + first)
    threading.Thread(target=pump, args=(t, c), daemon=True).start()
    pump(c, t)

def handle(c):
    try:
        if mode == 'silent':
            while c.recv(1024):
                pass
            return
        if mode.startswith('socks4'):
            head = recvn(c, 8)
            while recvn(c, 1) != b'\0':
                pass
            if head[0] != 4 or head[1] != 1 or mode == 'socks4-reject':
                c.sendall(bytes([0, 91, 0, 0, 0, 0, 0, 0]))
                return
            relay(c, socket.inet_ntoa(head[4:8]), int.from_bytes(head[2:4], 'big'),
                  bytes([0, 90]) + head[2:8])
            return
        ver, n = recvn(c, 2)
        methods = recvn(c, n)
        if mode == 'socks5-method255':
            c.sendall(b'\x05\xff')
            return
        if mode == 'socks5-noauth':
            # A proxy without logins takes only a client that offers "no authentication".
            if 0 not in methods:
                c.sendall(b'\x05\xff')
                return
            c.sendall(b'\x05\x00')
        else:
            if 2 not in methods:
                c.sendall(b'\x05\xff')
                return
            c.sendall(b'\x05\x02')
            v, ulen = recvn(c, 2)
            u = recvn(c, ulen)
            p = recvn(c, recvn(c, 1)[0])
            ok = v == 1 and u == user and p == password
            c.sendall(bytes([1, 0 if ok else 1]))
            if not ok:
                return
        req = recvn(c, 4)
        if req[:4] != b'\x05\x01\x00\x01':
            return
        ip = socket.inet_ntoa(recvn(c, 4))
        port = int.from_bytes(recvn(c, 2), 'big')
        relay(c, ip, port, b'\x05\x00\x00\x01' + bytes([10, 1, 2, 3]) + b'\x04\x38')
    except (EOFError, OSError):
        pass
    finally:
        c.close()

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 0))
srv.listen(16)
print(srv.getsockname()[1], flush=True)
while True:
    conn, _ = srv.accept()
    threading.Thread(target=handle, args=(conn,), daemon=True).start()
)PY";

std::string ThrownText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const CStringException& e) {
        return e.what();
    }
    return "";
}

std::string ReceiveLine(CTcpSocket& s) {
    std::string line;
    char c;
    while (s.Receive(&c, 1) == 1) {
        line += c;
        if (c == '\n')
            break;
    }
    return line;
}

// A target server: greets at once ("220 target ready"), then echoes one line.
class Target {
  public:
    Target(bool tls, const std::string& cert = "", const std::string& key = "") {
        m_listener.Create(SOCK_STREAM, 5, tls);
        if (tls)
            m_listener.InitSsl(false, cert.c_str(), key.c_str());
        m_listener.Bind(Loopback(0));
        m_listener.Listen(10);
        sockaddr_in a;
        m_listener.GetSockName(a);
        m_port = ntohs(a.sin_port);
        m_thread = std::async(std::launch::async, [this] { Serve(); });
    }
    ~Target() {
        m_listener.Shutdown();
        m_thread.wait();
        m_listener.Close();
    }
    unsigned short Port() const { return m_port; }

  private:
    void Serve() {
        try {
            for (;;) {
                CTcpSocket conn;
                sockaddr_in peer;
                if (!m_listener.Accept(conn, peer))
                    continue;
                try {
                    conn.Write("220 target ready\r\n", 18);
                    std::string line = ReceiveLine(conn);
                    conn.Write(line.data(), static_cast<int>(line.size()));
                } catch (const CStringException&) {
                }
                conn.CloseQuietly();
            }
        } catch (const CStringException&) {
        }
    }

    CTcpSocket m_listener;
    unsigned short m_port = 0;
    std::future<void> m_thread;
};

class SocksProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(m_dir.Path() / "proxy.py") << kProxyScript;
        SetSocksProxy(false, 0, "", 0, "", "");
    }
    void TearDown() override { SetSocksProxy(false, 0, "", 0, "", ""); }

    // Starts the proxy in the given mode, expecting the given login; returns its port.
    unsigned short StartProxy(const std::string& mode, const std::string& user = "mailer",
                              const std::string& password = "s3cret") {
        m_proxy = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3",
                                                                   (m_dir.Path() / "proxy.py").string(), mode,
                                                                   user, password},
                                          m_dir.Path() / "proxy.err");
        std::string out = m_proxy->ReadUntil("\n", 10);
        return static_cast<unsigned short>(std::stoi(out));
    }

    static unsigned short ClosedPort() {
        CTcpSocket s;
        s.Create(SOCK_STREAM, 1, false);
        s.Bind(Loopback(0));
        sockaddr_in a;
        s.GetSockName(a);
        s.Close();
        return ntohs(a.sin_port);
    }

    TempDir m_dir;
    std::unique_ptr<Child> m_proxy;
};

} // namespace

TEST_F(SocksProxyTest, ConnectThroughProxy) {
    Target target(false);
    struct Case {
        const char* mode;
        int versionFlag;
        const char* user;
        const char* password;
        std::string error;
    } cases[] = {
        {"socks4", 0, "", "", ""},
        {"socks4-reject", 0, "", "", "proxy reply failure"},
        {"silent", 0, "", "", "proxy reply failure"},
        {"socks5", 1, "mailer", "s3cret", ""},
        {"socks5-noauth", 1, "mailer", "s3cret", ""},
        {"socks5-noauth", 1, "", "", ""},
        {"socks5", 1, "mailer", "wrong", "proxy5 connect failure"},
        {"socks5", 1, "", "", "proxy5 connect failure"},
        {"socks5-method255", 1, "mailer", "s3cret", "proxy5 connect failure"},
        {"silent", 1, "mailer", "s3cret", "proxy5 connect failure"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.mode) + " user=" + tc.user + " password=" + tc.password);
        unsigned short port = StartProxy(tc.mode);
        SetSocksProxy(true, tc.versionFlag, "127.0.0.1", port, tc.user, tc.password);
        CTcpSocket client;
        client.Create(SOCK_STREAM, 1, false);
        std::string error = ThrownText([&] { client.Connect(Loopback(target.Port())); });
        EXPECT_EQ(error, tc.error);
        if (error.empty()) {
            // The greeting that came with the proxy's reply is not lost.
            EXPECT_EQ(ReceiveLine(client), "220 target ready\r\n");
            client.Write("through the proxy\r\n", 19);
            EXPECT_EQ(ReceiveLine(client), "through the proxy\r\n");
        }
        client.CloseQuietly();
        m_proxy.reset();
    }
}

TEST_F(SocksProxyTest, TlsHandshakeFollowsTheProxyExchange) {
    MakeCertificate(m_dir.Path());
    Target target(true, (m_dir.Path() / "server.crt").string(), (m_dir.Path() / "server.key").string());
    unsigned short port = StartProxy("socks5");
    SetSocksProxy(true, 1, "127.0.0.1", port, "mailer", "s3cret");
    CTcpSocket client;
    client.Create(SOCK_STREAM, 5, false);
    client.InitSsl(true);
    ASSERT_EQ(ThrownText([&] { client.Connect(Loopback(target.Port())); }), "");
    EXPECT_EQ(ReceiveLine(client), "220 target ready\r\n");
    client.Write("over tls\r\n", 10);
    EXPECT_EQ(ReceiveLine(client), "over tls\r\n");
    client.Close();
}

TEST_F(SocksProxyTest, ProxyTest) {
    struct Case {
        const char* name;
        const char* mode; // nullptr: no proxy runs
        bool enabled;
        int versionFlag;
        const char* password;
        std::string error;
    } cases[] = {
        {"disabled", nullptr, false, 0, "", "create proxy socket error"},
        {"nobody listens", nullptr, true, 0, "", "connect proxy"},
        {"socks4 needs only the connection", "silent", true, 0, "", ""},
        {"socks5 login", "socks5", true, 1, "s3cret", ""},
        {"socks5 without logins", "socks5-noauth", true, 1, "", ""},
        {"socks5 bad login", "socks5", true, 1, "wrong", "proxy5 not support method"},
        {"socks5 no acceptable method", "socks5-method255", true, 1, "s3cret", "proxy5 not support method"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        unsigned short port = tc.mode ? StartProxy(tc.mode) : ClosedPort();
        SetSocksProxy(tc.enabled, tc.versionFlag, "127.0.0.1", port, "mailer", tc.password);
        CTcpSocket s;
        s.Create(SOCK_STREAM, 2, false);
        EXPECT_EQ(ThrownText([&] { s.ConnectToProxy(); }), tc.error);
        s.CloseQuietly();
        m_proxy.reset();
    }
}

TEST_F(SocksProxyTest, UnreachableProxyAndSettingsSnapshot) {
    SetSocksProxy(true, 0, "127.0.0.1", ClosedPort(), "", "");
    CTcpSocket s;
    s.Create(SOCK_STREAM, 1, false);
    EXPECT_EQ(ThrownText([&] { s.Connect(Loopback(25)); }), "connect proxy error");
    s.CloseQuietly();

    SetSocksProxy(true, 7, std::string(200, 'h'), 0x10000 + 1080, std::string(100, 'u'), "pw");
    SocksProxySettings got = GetSocksProxy();
    EXPECT_TRUE(got.enabled);
    EXPECT_EQ(got.version, 5);
    EXPECT_EQ(got.host.size(), 128u);
    EXPECT_EQ(got.port, 1080);
    EXPECT_EQ(got.user.size(), 64u);
    EXPECT_EQ(got.password, "pw");
}
