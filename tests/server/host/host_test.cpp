#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "../../common/tempfolder.h"
#include "common/netinfo.h"
#include "common/processsettings.h"
#include "common/systemconfig.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/host/hostsettings.h"
#include "server/host/listeners.h"
#include "server/host/syshelpers.h"
#include "tests/common/netpeers.h"

namespace {

ServiceClassState ProbeState;

// A listener that greets and hangs up: enough to see the host's start and stop.
class CProbeSession : public CServiceSession {
  public:
    CProbeSession() : CServiceSession("probe") {}
    void SendGreeting() override { SendResponse("hello\r\n"); }
    std::unique_ptr<CServiceSession> NewSession() const override { return std::make_unique<CProbeSession>(); }
    void Serve(const CStopToken&) override {
        SendGreeting();
        Close();
    }

  protected:
    ServiceClassState& ClassState() const override { return ProbeState; }
};

using netpeers::FreePort;

std::string Greeting(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string text;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        char buffer[64];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            text.assign(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetProgramFolder(folder.Path());
        SetLogFolder(folder.Path() / "logs");
        std::filesystem::create_directories(folder.Path() / "logs");
        SystemLog.Open("system.log");
    }
    void TearDown() override { SystemLog.Close(); }
    std::string SystemLogText() { return folder.Read("logs/system.log"); }

    TempFolder folder;
    CProbeSession probe;
    CThreadList sessions;
    CLogFile probeLog;
};

TEST_F(HostTest, ListenerStartsOnceUsesDefaultsAndStops) {
    int port = FreePort();
    ListenerSpec spec{"probe", "PROBE",           port,      77,        false,
                      8,       RunningFlag::Vexo, &sessions, &probeLog, [this] { return &probe; },
                      {}};
    ServiceSettings settings;
    settings.bindip = "127.0.0.1";
    ASSERT_TRUE(CreateListener(spec, settings));
    // A port and time-out of 0 take the listener's defaults, written back.
    EXPECT_EQ(settings.port, port);
    EXPECT_EQ(settings.timeout, 77);
    EXPECT_EQ(settings.maxconnectnum, 0);
    EXPECT_TRUE(IsRunning(RunningFlag::Vexo));
    EXPECT_FALSE(CreateListener(spec, settings)); // already running
    EXPECT_EQ(Greeting(port), "hello\r\n");

    EXPECT_TRUE(CloseListener(spec));
    EXPECT_FALSE(IsRunning(RunningFlag::Vexo));
    EXPECT_FALSE(CloseListener(spec));
    EXPECT_EQ(Greeting(port), ""); // nothing listens any more
    TerminateThreads(sessions);
}

TEST_F(HostTest, BindFailureNamesThePortOwner) {
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);

    EnablePortOwnerLookup();
    ListenerSpec spec{"probe", "PROBE",           port,      60,        false,
                      8,       RunningFlag::Vexo, &sessions, &probeLog, [this] { return &probe; },
                      {}};
    ServiceSettings settings;
    settings.bindip = "127.0.0.1";
    EXPECT_FALSE(CreateListener(spec, settings));
    EXPECT_FALSE(IsRunning(RunningFlag::Vexo));
    std::string log = SystemLogText();
    EXPECT_NE(log.find("Error: PROBE create exception (Bind)\r\n"), std::string::npos) << log;
    // The system's reason, then the owner: this test program holds the port itself.
    EXPECT_NE(log.find("Error: PROBE cannot bind 127.0.0.1 port " + std::to_string(port) +
                       ": Address already in use\r\n"),
              std::string::npos)
        << log;
    char owner[64];
    std::snprintf(owner, sizeof owner, "Error: Port %d have be binded by ", port);
    EXPECT_NE(log.find(owner), std::string::npos) << log;
    // Only a listener on the address asked for is its owner.
    EXPECT_EQ(DescribePortOwner(port, "127.0.0.2"),
              "Error: Unfind program binded port " + std::to_string(port));
    ::close(holder);

    EXPECT_EQ(DescribePortOwner(port), "Error: Unfind program binded port " + std::to_string(port));
    EXPECT_EQ(BindFailureReason("127.0.0.1", port), "");
    EXPECT_EQ(BindFailureReason("192.0.2.1", port), "Cannot assign requested address");
}

TEST_F(HostTest, AnAddressTheListenersCannotTakeFailsTheStart) {
    int port = FreePort();
    ListenerSpec spec{"probe", "PROBE",           port,      60,        false,
                      8,       RunningFlag::Vexo, &sessions, &probeLog, [this] { return &probe; },
                      {}};
    for (const char* address : {"::1", "::", "mail.test", "127.0.0.1 "}) {
        ServiceSettings settings;
        settings.bindip = address;
        EXPECT_FALSE(CreateListener(spec, settings)) << address;
        EXPECT_FALSE(IsRunning(RunningFlag::Vexo)) << address;
        EXPECT_NE(SystemLogText().find("Error: PROBE cannot bind " + std::string(address) + " port " +
                                       std::to_string(port) + ": not an IPv4 address\r\n"),
                  std::string::npos)
            << address;
    }
    EXPECT_EQ(Greeting(port), "");
}

TEST_F(HostTest, DefaultCertificateIsMadeOnceAndReused) {
    folder.Write("system.cfg", "<database>\r\n</database>\r\n");
    UpdateServerNames([](ServerNames& n) { n.hostName = "mail.example.test"; });
    std::filesystem::path cert, key;
    ASSERT_TRUE(GetServerCertificateFiles(cert, key));
    EXPECT_EQ(cert, folder.Path() / "certs" / "server.crt");
    EXPECT_EQ(key, folder.Path() / "certs" / "server.key");
    // The key is the server's alone.
    auto perms = std::filesystem::status(key).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);

    std::FILE* f = std::fopen(cert.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(x)), 2048);
    EXPECT_EQ(X509_get_signature_nid(x), NID_sha256WithRSAEncryption);
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(x), subject, sizeof subject);
    EXPECT_STREQ(subject, "/C=US/CN=mail.example.test");
    X509_free(x);

    CSystemConfig system;
    std::string active;
    system.GetActiveCertificateName(active);
    EXPECT_EQ(active, "server");

    auto made = std::filesystem::last_write_time(key);
    ASSERT_TRUE(GetServerCertificateFiles(cert, key));
    EXPECT_EQ(std::filesystem::last_write_time(key), made);
    EXPECT_EQ(cert.filename(), "server.crt");
}

TEST_F(HostTest, BrokenActiveCertificateFallsBackToAdminCert) {
    folder.Write("system.cfg", "<database>\r\n</database>\r\n");
    CSystemConfig system;
    system.SetActiveCertificateName("other");
    folder.Write("certs/other.crt", "not a certificate");
    folder.Write("certs/other.key", "not a key");
    std::filesystem::path cert, key;
    ASSERT_TRUE(GetServerCertificateFiles(cert, key));
    EXPECT_EQ(cert.filename(), "admincert.pem");
    EXPECT_EQ(key.filename(), "admincert.pem");
}

TEST_F(HostTest, CertificateThatCannotBeMadeSaysWhy) {
    folder.Write("system.cfg", "<database>\r\n</database>\r\n");
    // A common name holds at most 64 characters.
    std::string longName(70, 'h');
    UpdateServerNames([&](ServerNames& n) { n.hostName = longName + ".example.test"; });
    std::filesystem::path cert, key;
    ASSERT_TRUE(GetServerCertificateFiles(cert, key));
    EXPECT_EQ(cert.filename(), "admincert.pem");
    std::string log = SystemLogText();
    EXPECT_NE(log.find("Error: the server certificate could not be made: the host name \"" + longName),
              std::string::npos)
        << log;
}

} // namespace
