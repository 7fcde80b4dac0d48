#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "adminpeers.h"
#include "admin/client/adminclient.h"
#include "admin/client/adminlogin.h"
#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"

namespace {

auto* const Stores = ::testing::AddGlobalTestEnvironment(new adminpeers::PrivateKeyStores);

// The windows' part, counted: busy brackets, messages and certificate questions.
class RecordingHost : public CFixedAdminConnection {
  public:
    using CFixedAdminConnection::CFixedAdminConnection;
    void BeginRequest() override { ++begun; }
    void EndRequest() override { ++ended; }
    void ShowServerUnavailable() override { ++unavailable; }
    bool AcceptChangedCertificate(const std::string&, int, const std::string& fingerprint) override {
        asked.push_back(fingerprint);
        return acceptChanged;
    }
    bool AsksAboutNewCertificates() const override { return asksNew; }
    bool AcceptNewCertificate(const std::string&, int, const std::string& fingerprint) override {
        askedNew.push_back(fingerprint);
        EXPECT_EQ(begun, ended); // the busy look is off while the question is open
        return acceptNew;
    }
    void RunCancellable(const std::function<void()>& work, const std::function<void()>& cancel) override {
        if (cancelAfter.count() == 0)
            return work();
        std::thread canceller([&] {
            std::this_thread::sleep_for(cancelAfter);
            // Under load the request may not be out yet: the cancel is for one that waits.
            for (int i = 0; i < 1000 && cancelOnceTrue && !cancelOnceTrue(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            cancel();
        });
        work();
        canceller.join();
    }
    int begun = 0, ended = 0, unavailable = 0;
    std::vector<std::string> asked, askedNew;
    bool asksNew = false, acceptNew = false;
    std::chrono::milliseconds cancelAfter{0};
    std::function<bool()> cancelOnceTrue;
};

class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host.Connection() = {"127.0.0.1", server.Port(), "0123456789abcdef0123456789abcdef"};
        SetAdminRequestHost(&host);
        SetAdminTimeouts(5, 5);
    }
    void TearDown() override {
        SetAdminRequestHost(nullptr);
        SetAdminTimeouts(20, 120);
    }
    adminpeers::FakeAdminServer server;
    RecordingHost host;
};

TEST(AdminEnvelope, WrapsABareRequestAndPutsTheKeyFirstInAFullOne) {
    struct Case {
        std::string request, key, expected;
    } cases[] = {
        {"<command>1031015</command>", "KEY",
         "<protocol>\r\n<command>1031015</command><cryptkey>KEY</cryptkey>\r\n</protocol>\r\n"},
        {"<protocol><command>1031111</command><domainname>a.com</domainname></protocol>", "KEY",
         "<protocol><cryptkey>KEY</cryptkey>\r\n<command>1031111</command><domainname>a.com</domainname></"
         "protocol>"},
        {"<command>100</command><username>u</username>", "",
         "<protocol>\r\n<command>100</command><username>u</username></protocol>\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, BuildAdminEnvelope(c.request, c.key)) << c.request;
}

TEST(AdminRequestBuilder, EscapesEveryTextAndWritesNumbersUnsigned) {
    CAdminRequest request(104, 11, 12);
    request.Text("name", "a</name><usertype>0</usertype>&").Number("mailquota", UINT64_MAX).Flag("x", true);
    EXPECT_EQ(
        "<protocol><command>1041112</command><name>a&lt;/name&gt;&lt;usertype&gt;0&lt;/usertype&gt;&amp;"
        "</name><mailquota>18446744073709551615</mailquota><x>1</x></protocol>",
        request.Full());
    EXPECT_EQ("12011", FormatCommandCode(120, 11));
    EXPECT_EQ("1031111", FormatCommandCode(103, 11, 11));
}

TEST_F(TransportTest, SendsTheEnvelopeAndReadsTheReplyToTheClose) {
    // A log content holding "</protocol>" and longer than one read does not cut the reply.
    std::string content(30000, 'x');
    content.replace(100, 11, "</protocol>");
    const std::string reply = "<protocol><content>" + content + "</content></protocol>\r\n";
    server.Answer(reply);
    EXPECT_EQ(reply, SendAdminRequest("<command>1031015</command>"));
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ("<protocol>\r\n<command>1031015</command><cryptkey>0123456789abcdef0123456789abcdef</cryptkey>"
              "\r\n</protocol>\r\n",
              server.Requests()[0]);
    EXPECT_EQ(1, host.begun);
    EXPECT_EQ(1, host.ended);
}

TEST_F(TransportTest, TheLoginNeedsNoKeyAndOtherRequestsNeedOne) {
    server.Answer("<protocol><result>success</result></protocol>");
    host.SetCryptKey("");
    SendAdminRequest("<command>100</command><username>root</username>", std::string("127.0.0.1"),
                     server.Port());
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ(std::string::npos, server.Requests()[0].find("cryptkey"));

    // Without a session key nothing is sent, and the busy look never starts.
    EXPECT_EQ("", SendAdminRequest("<command>1031015</command>"));
    EXPECT_EQ(1u, server.Connections());
    EXPECT_EQ(host.begun, host.ended);

    host.Connection().host = "  ";
    host.SetCryptKey("k");
    EXPECT_EQ("", SendAdminRequest("<command>1031015</command>"));
    EXPECT_EQ(1, host.unavailable);
    EXPECT_EQ(1u, server.Connections());
}

TEST_F(TransportTest, ASilentServerGivesAnEmptyReplyAfterTheTimeOut) {
    SetAdminTimeouts(5, 1);
    server.Answer(std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ("", SendAdminRequest("<command>1031015</command>"));
    // Far below the 120 seconds a wait may take, also on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(TransportTest, AServerThatNeverShakesHandsIsGivenUpAfterTheConnectTimeOut) {
    // Accepted by the kernel's backlog, never by a TLS peer.
    CTcpSocket mute;
    mute.Create(SOCK_STREAM, 5, false);
    mute.Bind(netpeers::Loopback(0));
    mute.Listen(4);
    sockaddr_in bound{};
    mute.GetSockName(bound);
    SetAdminTimeouts(1, 30);
    host.Connection().port = ntohs(bound.sin_port);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ("", SendAdminRequest("<command>1031015</command>"));
    // Far below the 120 seconds a wait may take, also on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    mute.CloseQuietly();
}

TEST_F(TransportTest, TheCertificateIsPinnedOnFirstUseAndAChangeIsAsked) {
    const std::string ok = "<protocol><result>success</result></protocol>";
    server.Answer(ok);
    EXPECT_EQ(ok, SendAdminRequest("<command>1031015</command>"));
    const std::string pinned = KnownAdminFingerprint("127.0.0.1", server.Port());
    ASSERT_EQ(64u, pinned.size());
    EXPECT_TRUE(host.asked.empty());

    // Another certificate than the kept one: asked, and refused means nothing is sent.
    RememberAdminFingerprint("127.0.0.1", server.Port(), std::string(64, '0'));
    EXPECT_EQ("", SendAdminRequest("<command>1031015</command>"));
    ASSERT_EQ(1u, host.asked.size());
    EXPECT_EQ(pinned, host.asked[0]);
    EXPECT_EQ(1u, server.Requests().size());

    // Accepted: the request goes out and the new certificate is kept.
    host.acceptChanged = true;
    server.Answer(ok);
    EXPECT_EQ(ok, SendAdminRequest("<command>1031015</command>"));
    EXPECT_EQ(pinned, KnownAdminFingerprint("127.0.0.1", server.Port()));
    EXPECT_EQ(2u, server.Requests().size());
}

TEST_F(TransportTest, ANewCertificateIsAskedAboutBeforeAnythingIsSent) {
    const std::string ok = "<protocol><result>success</result></protocol>";
    host.asksNew = true;
    EXPECT_EQ("", SendAdminRequest("<command>100</command><username>root</username>",
                                   std::string("127.0.0.1"), server.Port()));
    ASSERT_EQ(1u, host.askedNew.size());
    EXPECT_EQ(64u, host.askedNew[0].size());
    EXPECT_EQ(AdminSendOutcome::CertificateRefused, LastAdminSendOutcome());
    EXPECT_TRUE(server.Requests().empty()); // nothing went out on No
    EXPECT_EQ("", KnownAdminFingerprint("127.0.0.1", server.Port()));
    EXPECT_EQ(host.begun, host.ended);

    host.acceptNew = true;
    server.Answer(ok);
    EXPECT_EQ(ok, SendAdminRequest("<command>1031015</command>"));
    EXPECT_EQ(AdminSendOutcome::Replied, LastAdminSendOutcome());
    EXPECT_EQ(host.askedNew[0], KnownAdminFingerprint("127.0.0.1", server.Port()));
    server.Answer(ok);
    EXPECT_EQ(ok, SendAdminRequest("<command>1031015</command>"));
    EXPECT_EQ(2u, host.askedNew.size()); // once per certificate
    EXPECT_EQ(2u, server.Requests().size());
}

TEST_F(TransportTest, ARequestCanBeCancelledAndALogoutHoldsNoOne) {
    server.Answer(std::nullopt);
    host.cancelAfter = std::chrono::milliseconds(300);
    host.cancelOnceTrue = [this] { return server.Requests().size() == 1; };
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ("", SendAdminRequest("<command>1031015</command>"));
    EXPECT_EQ(AdminSendOutcome::Cancelled, LastAdminSendOutcome());
    // The 5 seconds of the time-out are not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));

    // The logout of a silent server returns at once; it is sent all the same.
    host.cancelAfter = std::chrono::milliseconds(0);
    server.Answer("<protocol><result>success</result></protocol>");
    started = std::chrono::steady_clock::now();
    AdminLogout("127.0.0.1", server.Port(), "0123456789abcdef0123456789abcdef");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    ASSERT_TRUE(WaitForAdminLogouts(std::chrono::seconds(60)));
    ASSERT_EQ(2u, server.Requests().size());
    EXPECT_NE(std::string::npos, server.Requests()[1].find("<command>101</command>"));
}

} // namespace
