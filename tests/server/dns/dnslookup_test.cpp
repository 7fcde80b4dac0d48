#include "server/dns/dnslookup.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "common/processsettings.h"
#include "server/dns/dnscache.h"
#include "server/dns/dnsmessage.h"
#include "tests/common/tempfolder.h"
#include "tests/server/dns/dnsmasqserver.h"
#include "tests/server/dns/dnstestserver.h"

using Strings = std::vector<std::string>;

// dnsmasq on a loopback port serving a few test zones.
class DnsLookup : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dnsmasq = new DnsmasqServer(
            {"--local=/test/", "--local=/in-addr.arpa/", "--mx-host=mail.test,mx2.mail.test,20",
             "--mx-host=mail.test,mx1.mail.test,10", "--host-record=mx1.mail.test,192.0.2.11",
             "--host-record=mx2.mail.test,192.0.2.12", "--host-record=noex.test,192.0.2.30",
             "--ptr-record=1.0.0.10.in-addr.arpa,host10.test", "--host-record=2.0.0.127.bl.test,127.0.0.2",
             "--txt-record=2.0.0.127.bl.test,listed for spam", "--host-record=3.0.0.127.bl.test,127.1.0.2",
             "--host-record=4.0.0.127.bl.test,127.0.0.4"},
            "noex.test");
        server = dnsmasq->Address();
    }
    static void TearDownTestSuite() {
        delete dnsmasq;
        dnsmasq = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(dnsmasq->Ready()) << "dnsmasq did not answer"; }
    static inline DnsmasqServer* dnsmasq = nullptr;
    static inline std::string server;
};

TEST_F(DnsLookup, MailExchangersInPreferenceOrder) {
    Strings out{"stale"};
    uint32_t ttl = 1;
    ASSERT_TRUE(ResolveMx({server}, "mail.test", out, &ttl));
    EXPECT_EQ(out, (Strings{"192.0.2.11", "192.0.2.12"}));
    EXPECT_EQ(ttl, 600u);
}

TEST_F(DnsLookup, DomainWithoutExchangersAnswersEmpty) {
    Strings out;
    EXPECT_TRUE(ResolveMx({server}, "noex.test", out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(ResolveMx({server}, "missing.test", out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(ResolveHostA({server}, "noex.test", out));
    EXPECT_EQ(out, Strings{"192.0.2.30"});
}

TEST_F(DnsLookup, ReverseNames) {
    EXPECT_EQ(ReverseAddressName("10.0.0.1", "in-addr.arpa"), "1.0.0.10.in-addr.arpa");
    EXPECT_EQ(ReverseAddressName("10..0.1", "x"), "0.1.0.10.x");
    EXPECT_EQ(ReverseAddressName("1.2.3.4", std::string(130, 'z')), "");
    Strings out;
    ASSERT_TRUE(ResolvePtr({server}, "10.0.0.1", out));
    EXPECT_EQ(out, Strings{"host10.test"});
}

TEST_F(DnsLookup, DnsLists) {
    struct Case {
        const char* address;
        bool listed;
        const char* text;
    } cases[] = {
        {"127.0.0.2", true, "listed for spam"}, // listed with an explanation
        {"127.0.0.3", false, ""},               // answer 127.1.0.2 is no listing
        {"127.0.0.4", true, ""},                // listed without TXT
        {"127.0.0.9", false, ""},               // not in the zone
    };
    for (const auto& c : cases) {
        std::string text = "old";
        EXPECT_EQ(CheckDnsBlacklist({server}, c.address, "bl.test", text), c.listed) << c.address;
        EXPECT_EQ(text, c.text) << c.address;
        EXPECT_EQ(CheckDnsWhitelist({server}, c.address, "bl.test"), c.listed) << c.address;
    }
}

TEST_F(DnsLookup, FailingServerIsPassedOverAndEmptyListFails) {
    DnsTestServer failing(
        [](const DnsQuery& q) { return std::vector<Bytes>{DnsTestServer::Reply(q, 0x0182, 0, 0, 0).data}; });
    Strings out;
    ASSERT_TRUE(ResolveHostA({failing.Address(), server}, "mx1.mail.test", out));
    EXPECT_EQ(out, Strings{"192.0.2.11"});
    EXPECT_FALSE(ResolveHostA({failing.Address()}, "mx1.mail.test", out));
    std::string text;
    EXPECT_FALSE(ResolveMx({}, "mail.test", out));
    EXPECT_FALSE(ResolveHostA({}, "mail.test", out));
    EXPECT_FALSE(ResolveTxt({}, "mail.test", out));
    EXPECT_FALSE(ResolvePtr({}, "10.0.0.1", out));
    EXPECT_FALSE(CheckDnsBlacklist({}, "127.0.0.2", "bl.test", text));
}

// Exchanger ordering and address collection, from a scripted reply.
TEST(DnsMxOrder, PreferenceTiesGlueAndFallbacks) {
    DnsTestServer server([](const DnsQuery& q) {
        if (q.type == 1) // A lookups for exchangers without glue
            return std::vector<Bytes>{DnsTestServer::Reply(q, 0x0580, 0, 0, 0).data};
        auto mx = [](unsigned pref, const std::string& host) {
            return [pref, host](PacketWriter& w) { w.U16(pref).Name(host); };
        };
        auto a = [](unsigned last) { return [last](PacketWriter& w) { w.U8(192).U8(0).U8(2).U8(last); }; };
        auto r = DnsTestServer::Reply(q, 0x0580, 5, 0, 3);
        r.Record(q.name, 15, 300, mx(20, "c.example"))
            .Record(q.name, 15, 100, mx(10, "a.example"))
            .Record(q.name, 15, 300, mx(10, "b.example"))
            .Record(q.name, 15, 300, mx(30, "192.0.2.99"))
            .Record(q.name, 15, 300, mx(40, "nowhere.example"));
        r.Record("a.example", 1, 60, a(1)).Record("A.EXAMPLE", 1, 60, a(1)).Record("b.example", 1, 60, a(1));
        return std::vector<Bytes>{r.data};
    });
    Strings out;
    uint32_t ttl = 0;
    ASSERT_TRUE(ResolveMx({server.Address()}, "example", out, &ttl));
    // a and b share 192.0.2.1 (listed once); c has no glue and no A record;
    // a dotted exchanger is its own address; an unresolvable one stays a name.
    EXPECT_EQ(out, (Strings{"192.0.2.1", "192.0.2.99"}));
    EXPECT_EQ(ttl, 100u);
}

TEST(DnsCache, ClearEmptiesTheListOrWritesAFreshFile) {
    TempFolder folder;
    SetProgramFolder(folder.Path());
    {
        CDnsCacheConfig cache;
        ASSERT_TRUE(cache.Clear());
    }
    EXPECT_EQ(folder.Read("dnscache.cfg"), "<database>\r\n<dnslist>\r\n</dnslist>\r\n</database>\r\n");
    folder.Write("dnscache.cfg",
                 "<database>\r\n<dnslist>\r\n<item>a</item>\r\n<item>b</item>\r\n</dnslist>\r\n"
                 "<keep>1</keep>\r\n</database>\r\n");
    std::filesystem::last_write_time(folder.Path() / "dnscache.cfg",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    CDnsCacheConfig cache;
    ASSERT_TRUE(cache.Clear());
    std::string text = folder.Read("dnscache.cfg");
    EXPECT_EQ(text.find("<item>"), std::string::npos) << text;
    EXPECT_NE(text.find("<keep>1</keep>"), std::string::npos) << text;
}
