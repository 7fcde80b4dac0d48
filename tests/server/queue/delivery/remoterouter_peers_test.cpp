// Remote delivery against real peers: dnsmasq for DNS and aiosmtpd as the
// receiving SMTP server.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <thread>

#include "platform/process.h"
#include "server/queue/delivery/hostlimit.h"
#include "server/queue/delivery/remoterouter.h"
#include "tests/common/tempfolder.h"
#include "tests/server/dns/dnsmasqserver.h"
#include "tests/server/queue/testcert.h"

namespace {

const std::string Header =
    "Received: from client.example by us\r\nSubject: peers\r\nTo: bob@peer.test\r\n\r\n";
const std::string Body = "first line\r\n..starts with a dot\r\n\r\nlast line\r\n.\r\n";
const std::string Received = Header + "first line\r\n.starts with a dot\r\n\r\nlast line\r\n";

bool CanBind(const std::string& address, int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

int FreeTcpPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

// tests/e2e/smtpsink.py in a folder of its own.
class SmtpSink {
  public:
    SmtpSink(const std::string& host, int port, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{"/usr/bin/python3", DORVEX_SOURCE_DIR "/tests/e2e/smtpsink.py",
                                      "--host",           host,
                                      "--port",           std::to_string(port),
                                      "--folder",         m_folder.Path().string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_pid = SpawnProgram(argv);
        for (int i = 0; m_pid > 0 && i < 200 && !std::filesystem::exists(m_folder.Path() / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SmtpSink() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            WaitProgram(m_pid);
        }
    }
    bool Ready() const { return std::filesystem::exists(m_folder.Path() / "ready"); }
    // The envelope lines and the content of message number n.
    std::pair<std::string, std::string> Message(int n) {
        char base[8];
        std::snprintf(base, sizeof base, "%04d", n);
        for (int i = 0; i < 100 && !std::filesystem::exists(m_folder.Path() / (std::string(base) + ".eml"));
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return {m_folder.Read(std::string(base) + ".env"), m_folder.Read(std::string(base) + ".eml")};
    }

  private:
    TempFolder m_folder;
    pid_t m_pid = 0;
};

class RemotePeers : public testing::Test {
  protected:
    void SetUp() override {
        folder.Write("h", Header);
        folder.Write("m", Body);
        config.delivery.remotetimeout = 20;
        config.delivery.ehlohostname = "out.local.example";
        ClearMxCache();
    }
    void TearDown() override { CloseIdleHostConnections(true); }
    DeliveryResult Route(const std::string& recipient) {
        return RouteRemoteDelivery(config, "ann@local.example", recipient, (folder.Path() / "h").string(),
                                   (folder.Path() / "m").string(), reason);
    }
    TempFolder folder;
    RemoteDeliveryConfig config;
    std::string reason;
};

} // namespace

TEST_F(RemotePeers, MxFromDnsmasqToAiosmtpd) {
    // Exchangers only ever listen on port 25; a loopback address of our own
    // outside 127.0.0.x keeps the test apart from everything else.
    std::random_device random;
    std::string address;
    for (int i = 0; i < 20 && address.empty(); ++i) {
        std::string a = "127." + std::to_string(1 + random() % 250) + "." + std::to_string(random() % 250) +
                        "." + std::to_string(1 + random() % 250);
        if (CanBind(a, 25))
            address = a;
    }
    if (address.empty())
        GTEST_SKIP() << "port 25 cannot be bound on loopback";
    SmtpSink sink(address, 25);
    ASSERT_TRUE(sink.Ready());
    DnsmasqServer dns({"--local=/peer.test/", "--mx-host=peer.test,mx.peer.test,10",
                       "--host-record=mx.peer.test," + address},
                      "mx.peer.test");
    ASSERT_TRUE(dns.Ready());
    config.dns.dnsip = {dns.Address()};
    ASSERT_EQ(Route("bob@peer.test"), DeliveryResult::Done) << reason;
    auto [envelope, content] = sink.Message(0);
    EXPECT_EQ(envelope, "ann@local.example\nbob@peer.test\nFalse\nFalse\n");
    EXPECT_EQ(content, Received);
}

TEST_F(RemotePeers, RelayWithStartTlsAndAuth) {
    const auto& cert = TestCertificate::Get();
    int port = FreeTcpPort();
    SmtpSink sink(
        "127.0.0.1", port,
        {"--cert", cert.certFile, "--key", cert.keyFile, "--user", "relayuser", "--password", "pw 1"});
    ASSERT_TRUE(sink.Ready());
    config.delivery.deliverymode = 1;
    config.relay.relayservername = "localhost";
    config.relay.relayserverport = port;
    config.relay.relayauthenabled = 1;
    config.relay.relayauthuser = "relayuser";
    config.relay.relayauthpassword = "pw 1";
    ASSERT_EQ(Route("bob@peer.test"), DeliveryResult::Done) << reason;
    auto [envelope, content] = sink.Message(0);
    EXPECT_EQ(envelope, "ann@local.example\nbob@peer.test\nTrue\nTrue\n");
    EXPECT_EQ(content,
              "Received: from client.example by us\r\nSubject: peers\r\nTo: bob@peer.test\r\n"
              "Sender: ann@local.example\r\n\r\nfirst line\r\n.starts with a dot\r\n\r\nlast line\r\n");

    // A wrong password is refused for good, and the secret shows nowhere.
    config.relay.relayauthpassword = "wrong secret";
    EXPECT_EQ(Route("bob@peer.test"), DeliveryResult::Failed);
    EXPECT_NE(reason.find("535"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("wrong secret"), std::string::npos);
}

TEST_F(RemotePeers, PermanentRefusalFromTheRelay) {
    int port = FreeTcpPort();
    SmtpSink sink("127.0.0.1", port, {"--refuse", "550 5.1.1 no such user"});
    ASSERT_TRUE(sink.Ready());
    config.delivery.deliverymode = 1;
    config.relay.relayservername = "127.0.0.1";
    config.relay.relayserverport = port;
    config.relay.relayretrytimes = 3;
    EXPECT_EQ(Route("bob@peer.test"), DeliveryResult::Failed);
    EXPECT_EQ(reason, "<bob@peer.test>, relay server said: 550 5.1.1 no such user");
}
