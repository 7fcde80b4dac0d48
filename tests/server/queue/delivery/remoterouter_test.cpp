#include "server/queue/delivery/remoterouter.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <algorithm>
#include <random>

#include "common/processsettings.h"
#include "server/dns/dnsmessage.h"
#include "server/foundation/serverstate.h"
#include "server/queue/delivery/hostlimit.h"
#include "tests/common/tempfolder.h"
#include "tests/server/dns/dnstestserver.h"
#include "tests/server/queue/smtptestserver.h"
#include "tests/server/queue/testcert.h"

namespace {

const std::string Header = "Received: from x\r\nSubject: test\r\n\r\n";
const std::string Body = "line one\r\n..dotted\r\n.\r\n";

class RemoteRouter : public testing::Test {
  protected:
    void SetUp() override {
        folder.Write("h", Header);
        folder.Write("m", Body);
        config.delivery.remotetimeout = 10;
        ClearMxCache();
    }
    void TearDown() override { CloseIdleHostConnections(true); }
    DeliveryResult Route(const std::string& recipient, const std::string& sender = "ann@local.example") {
        return RouteRemoteDelivery(config, sender, recipient, (folder.Path() / "h").string(),
                                   (folder.Path() / "m").string(), reason);
    }
    // A server's sessions once those left open for a next message are closed.
    static std::vector<SmtpTestServer::Session> Ended(SmtpTestServer& server) {
        CloseIdleHostConnections(true);
        return server.Sessions();
    }
    // Everything goes through the relay server.
    void UseRelay(SmtpTestServer& relay) {
        config.delivery.deliverymode = 1;
        config.relay.relayservername = "127.0.0.1";
        config.relay.relayserverport = relay.Port();
    }
    TempFolder folder;
    RemoteDeliveryConfig config;
    std::string reason;
};

// A loopback address of its own for a server on port 25 (MX delivery has no
// other port); outside 127.0.0.x, which the router never contacts.
std::unique_ptr<SmtpTestServer> ServerOnPort25(std::string& address) {
    std::random_device random;
    for (int i = 0; i < 20; ++i) {
        address = "127." + std::to_string(1 + random() % 250) + "." + std::to_string(random() % 250) + "." +
                  std::to_string(1 + random() % 250);
        try {
            return std::make_unique<SmtpTestServer>(address.c_str(), 25);
        } catch (const CStringException&) {
        }
    }
    return nullptr;
}

DnsTestServer::Script MxScript(const std::string& domain, const std::string& address, uint32_t ttl) {
    return [=](const DnsQuery& q) {
        if (q.name != domain && q.name != "mx." + domain)
            return std::vector<Bytes>{DnsTestServer::Reply(q, 0x0583, 0, 0, 0).data};
        if (q.type == 15) {
            auto r = DnsTestServer::Reply(q, 0x0580, 1, 0, 0);
            r.Record(domain, 15, ttl, [&](PacketWriter& w) { w.U16(10).Name("mx." + domain); });
            return std::vector<Bytes>{r.data};
        }
        auto r = DnsTestServer::Reply(q, 0x0580, 1, 0, 0);
        r.Record(q.name, 1, ttl, [&](PacketWriter& w) {
            unsigned a, b, c, d;
            std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
            w.U8(a).U8(b).U8(c).U8(d);
        });
        return std::vector<Bytes>{r.data};
    };
}

} // namespace

TEST(AddSenderLine, PlacesTheFieldLast) {
    struct Case {
        const char* header;
        const char* expected;
    } cases[] = {
        {"To: b\r\n\r\n", "To: b\r\nSender: s@x\r\n\r\n"},  {"To: b\r\n", "To: b\r\nSender: s@x\r\n"},
        {"To: b\n\n", "To: b\nSender: s@x\r\n\n"},          {"To: b", "Sender: s@x\r\nTo: b"},
        {"Sender: other\r\n\r\n", "Sender: other\r\n\r\n"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddSenderLine(c.header, "s@x"), c.expected) << c.header;
}

TEST(ReadRemoteDeliveryConfig, GreetsWithTheServersNameWhenNoneIsConfigured) {
    const std::string before = GetServerNames().ehloHostName;
    UpdateServerNames([](ServerNames& names) { names.ehloHostName = "example.test"; });
    const std::string helo = ReadRemoteDeliveryConfig().delivery.ehlohostname;
    UpdateServerNames([&](ServerNames& names) { names.ehloHostName = before; });
    EXPECT_EQ(helo, "example.test");
}

TEST_F(RemoteRouter, MxDeliverySendsHeaderAndBodyAndCachesByTtl) {
    std::string address;
    auto smtp = ServerOnPort25(address);
    if (!smtp)
        GTEST_SKIP() << "no loopback address with port 25 free";
    smtp->Start();
    auto dns = std::make_unique<DnsTestServer>(MxScript("far.example", address, 3600));
    config.dns.dnsip = {dns->Address()};
    config.dns.dnscachetype = 1;
    config.dns.dnscachelen = 5;
    config.dns.dnscachetime = 1;
    config.delivery.ehlohostname = "out.local.example";
    config.replaceHeader = [](const std::string& h) { return h + "X-Replaced: 1\r\n"; };
    ASSERT_EQ(Route("bob@far.example", "#@[]"), DeliveryResult::Done) << reason;
    EXPECT_EQ(reason, "");
    auto sessions = Ended(*smtp);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].commands[0], "EHLO out.local.example");
    EXPECT_EQ(sessions[0].commands[1], "MAIL FROM:<>"); // the null reverse path
    EXPECT_EQ(sessions[0].data, Header + "X-Replaced: 1\r\n" + Body);

    // The cached exchangers serve while their TTL lasts, without DNS.
    dns.reset();
    ASSERT_EQ(Route("carl@far.example"), DeliveryResult::Done) << reason;

    // A zero TTL is not cached.
    ClearMxCache();
    dns = std::make_unique<DnsTestServer>(MxScript("near.example", address, 0));
    config.dns.dnsip = {dns->Address()};
    ASSERT_EQ(Route("bob@near.example"), DeliveryResult::Done) << reason;
    dns.reset();
    DnsTestServer failing(
        [](const DnsQuery& q) { return std::vector<Bytes>{DnsTestServer::Reply(q, 0x0182, 0, 0, 0).data}; });
    config.dns.dnsip = {failing.Address()};
    EXPECT_EQ(Route("bob@near.example"), DeliveryResult::Deferred);
    EXPECT_EQ(reason, "<bob@near.example>, connect DNS server failure.");
}

TEST_F(RemoteRouter, MxRouteFailuresAndDeferrals) {
    DnsTestServer nx(
        [](const DnsQuery& q) { return std::vector<Bytes>{DnsTestServer::Reply(q, 0x0583, 0, 0, 0).data}; });
    struct Case {
        const char* recipient;
        std::vector<std::string> servers;
        DeliveryResult result;
        const char* reason;
    } cases[] = {
        {"nobody",
         {nx.Address()},
         DeliveryResult::Failed,
         "<nobody>, don't find domain in this mail address"},
        {"a@far.example", {}, DeliveryResult::Deferred, "<a@far.example>, don't find system DNS server"},
        {"a@far.example",
         {nx.Address()},
         DeliveryResult::Failed,
         "<a@far.example>, don't find mail exchanger and domain's ip address"},
        // An exchanger at one of our own addresses is never contacted.
        {"a@127.0.0.1", {}, DeliveryResult::Deferred, "<a@127.0.0.1>, delivery to remote server occur error"},
        {"a@0.0.0.0", {}, DeliveryResult::Deferred, "<a@0.0.0.0>, delivery to remote server occur error"},
    };
    for (const auto& c : cases) {
        config.dns.dnsip = c.servers;
        EXPECT_EQ(Route(c.recipient), c.result) << c.recipient;
        EXPECT_EQ(reason, c.reason);
    }
    folder.Write("h", "");
    folder.Write("m", "");
    config.dns.dnsip = {};
    EXPECT_EQ(Route("a@192.0.2.1"), DeliveryResult::Deferred);
    EXPECT_EQ(reason, "<a@192.0.2.1>, unable to read message");
}

TEST_F(RemoteRouter, RelayRetriesAndStopsAtAPermanentRefusal) {
    for (auto [reply, result, sessions] : {std::tuple{"451 busy\r\n", DeliveryResult::Deferred, 3u},
                                           std::tuple{"550 no\r\n", DeliveryResult::Failed, 1u}}) {
        SmtpTestServer relay;
        relay.replies["RCPT"] = reply;
        relay.Start();
        UseRelay(relay);
        config.relay.relayretrytimes = 2;
        EXPECT_EQ(Route("bob@far.example"), result);
        std::string text = reply;
        EXPECT_EQ(reason, "<bob@far.example>, relay server said: " + text.substr(0, text.size() - 2));
        auto s = relay.Sessions();
        EXPECT_EQ(s.size(), sessions);
    }
}

TEST_F(RemoteRouter, RelayAddsSenderAndAuthenticatesOverStartTls) {
    const auto& cert = TestCertificate::Get();
    SmtpTestServer relay;
    relay.certFile = cert.certFile;
    relay.keyFile = cert.keyFile;
    relay.Start();
    config.delivery.deliverymode = 1;
    config.relay.relayservername = "localhost";
    config.relay.relayserverport = relay.Port();
    config.relay.relayauthenabled = 1;
    config.relay.relayauthuser = "relayuser";
    config.relay.relayauthpassword = "relaypw";
    config.relay.relaymailfrom = "bounces@local.example";
    ASSERT_EQ(Route("bob@far.example"), DeliveryResult::Done) << reason;
    auto s = Ended(relay)[0];
    EXPECT_EQ(s.commands[1], "STARTTLS");
    EXPECT_EQ(s.commands[3], "AUTH LOGIN");
    EXPECT_TRUE(s.overTls[3]);
    EXPECT_EQ(s.commands[6], "MAIL FROM:<bounces@local.example>");
    EXPECT_EQ(s.data, "Received: from x\r\nSubject: test\r\nSender: ann@local.example\r\n\r\n" + Body);
}

TEST_F(RemoteRouter, DomainHostFirstThenOtherRoutes) {
    SmtpTestServer refusing;
    refusing.replies["MAIL"] = "452 later\r\n";
    refusing.Start();
    SmtpTestServer relay;
    relay.Start();
    config.delivery.allowdomainhost = 1;
    UseRelay(relay);
    DomainHostEntry entry;
    entry.domain = "FAR.example";
    entry.host = "127.0.0.1";
    entry.port = refusing.Port();
    config.domainHosts = {entry};

    // The entry's result stands unless the routes may go on.
    EXPECT_EQ(Route("bob@far.example"), DeliveryResult::Deferred);
    EXPECT_EQ(reason, "<bob@far.example>, directly server said: 452 later");
    EXPECT_EQ(Ended(relay).size(), 0u);
    config.delivery.domainhostfail = 1;
    EXPECT_EQ(Route("bob@far.example"), DeliveryResult::Done) << reason;
    EXPECT_EQ(Ended(relay).size(), 1u);
    // No entry for the domain: as if the option were off.
    config.delivery.domainhostfail = 0;
    EXPECT_EQ(Route("bob@other.example"), DeliveryResult::Done) << reason;
    EXPECT_EQ(Ended(relay).size(), 2u);
    EXPECT_EQ(Ended(refusing).size(), 2u);
}

TEST_F(RemoteRouter, ASessionCarriesTheNextMessageToItsHost) {
    SmtpTestServer relay;
    relay.Start();
    UseRelay(relay);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Route("bob" + std::to_string(i) + "@far.example"), DeliveryResult::Done) << reason;
    EXPECT_EQ(OpenHostConnections("127.0.0.1", relay.Port()), 1u);
    auto sessions = Ended(relay);
    ASSERT_EQ(sessions.size(), 1u);
    const auto& commands = sessions[0].commands;
    EXPECT_EQ(
        std::count_if(commands.begin(), commands.end(), [](auto& c) { return c.rfind("EHLO ", 0) == 0; }), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RSET"), 4);
    EXPECT_EQ(commands[commands.size() - 5], "RSET");
    EXPECT_EQ(commands[commands.size() - 3], "RCPT TO:<bob4@far.example>");
    EXPECT_EQ(commands.back(), "QUIT");
    EXPECT_EQ(OpenHostConnections("127.0.0.1", relay.Port()), 0u);
}

TEST_F(RemoteRouter, AfterTheQueueStoppedADeliveryEndsItsSessionWithQuit) {
    // A delivery that ends after the stopped queue's last sweep: nothing
    // would close a session it left open, so it says QUIT itself.
    SmtpTestServer relay;
    relay.Start();
    UseRelay(relay);
    SetHostSessionsKept(false);
    DeliveryResult result = Route("bob@far.example");
    size_t open = OpenHostConnections("127.0.0.1", relay.Port());
    auto sessions = relay.Sessions();
    SetHostSessionsKept(true);
    ASSERT_EQ(result, DeliveryResult::Done) << reason;
    EXPECT_EQ(open, 0u);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].commands.back(), "QUIT");
}

TEST_F(RemoteRouter, ASessionClosedWhileIdleIsReplacedWithoutFailingTheMessage) {
    // The server says nothing more and closes after each message: the next
    // one finds its session gone and opens another.
    SmtpTestServer relay;
    relay.closeAfterMessage = true;
    relay.Start();
    UseRelay(relay);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Route("bob" + std::to_string(i) + "@far.example"), DeliveryResult::Done) << reason;
    auto sessions = Ended(relay);
    ASSERT_EQ(sessions.size(), 3u);
    for (size_t i = 0; i < sessions.size(); ++i)
        EXPECT_EQ(sessions[i].commands[2], "RCPT TO:<bob" + std::to_string(i) + "@far.example>");
}

TEST_F(RemoteRouter, AnIdleSessionOfOtherSettingsMakesRoomAtAFullHost) {
    // One place at the host, held by an idle session with another HELO name:
    // it is closed for the new one instead of blocking it.
    SetHostConnectionLimit(1);
    SmtpTestServer relay;
    relay.Start();
    UseRelay(relay);
    config.delivery.ehlohostname = "one.local.example";
    ASSERT_EQ(Route("bob@far.example"), DeliveryResult::Done) << reason;
    config.delivery.ehlohostname = "two.local.example";
    ASSERT_EQ(Route("carl@far.example"), DeliveryResult::Done) << reason;
    EXPECT_EQ(OpenHostConnections("127.0.0.1", relay.Port()), 1u);
    auto sessions = Ended(relay);
    SetHostConnectionLimit(0);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].commands.front(), "EHLO one.local.example");
    EXPECT_EQ(sessions[0].commands.back(), "QUIT");
    EXPECT_EQ(sessions[1].commands.front(), "EHLO two.local.example");
}

TEST_F(RemoteRouter, SessionsIdleTooLongAtAFullHostAreClosedNotWaitedFor) {
    // The only place at the host is held by a session whose idle time is
    // over when the next message comes: it is closed, the message goes.
    SetHostConnectionLimit(1);
    SetHostIdleTime(std::chrono::milliseconds(0));
    SmtpTestServer relay;
    relay.Start();
    UseRelay(relay);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Route("bob" + std::to_string(i) + "@far.example"), DeliveryResult::Done) << reason;
    auto sessions = Ended(relay);
    SetHostIdleTime(std::chrono::seconds(5));
    SetHostConnectionLimit(0);
    ASSERT_EQ(sessions.size(), 3u);
    for (const auto& session : sessions)
        EXPECT_EQ(session.commands.back(), "QUIT");
}

TEST(IsOwnAddress, LoopbackWildcardAndEveryInterfaceAddress) {
    for (const char* own : {"127.0.0.1", "127.0.0.9", "localhost", "LOCALHOST", "0.0.0.0", "::1"})
        EXPECT_TRUE(IsOwnAddress(own)) << own;
    for (const char* other : {"192.0.2.1", "198.51.100.7", "2001:db8::1"})
        EXPECT_FALSE(IsOwnAddress(other)) << other;
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        EXPECT_TRUE(IsOwnAddress(text)) << i->ifa_name << " " << text;
    }
    ::freeifaddrs(list);
}
