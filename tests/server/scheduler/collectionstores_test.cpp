// gateway.cfg's collection accounts, syspop3.cfg and the recent-delivery cache.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/configfile.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "server/scheduler/gatewayconfig.h"
#include "server/scheduler/recentcollection.h"
#include "server/scheduler/syspop3config.h"
#include "tests/common/tempfolder.h"

namespace {

namespace fs = std::filesystem;

class CollectionStores : public testing::Test {
  protected:
    void SetUp() override { SetProgramFolder(folder.Path()); }
    void Write(const std::string& name, const std::string& text) {
        ASSERT_TRUE(WriteFileText(folder.Path() / name, text, false));
    }
    std::string Read(const std::string& name) { return ReadFileText(folder.Path() / name); }
    bool Exists(const std::string& name) { return fs::exists(folder.Path() / name); }
    void WriteGateway(const std::string& items) {
        Write("gateway.cfg",
              "<database>\r\n<pop3mail>\r\n" + items + "</pop3mail>\r\n<etrn>\r\n</etrn>\r\n</database>\r\n");
    }
    static std::string Item(const std::string& user, const std::string& host, const std::string& more = "") {
        return "<item>\r\n<username>" + user + "</username>\r\n<host>" + host + "</host>\r\n" + more +
               "</item>\r\n";
    }
    static std::vector<std::string> Ids(const std::vector<CollectedId>& list) {
        std::vector<std::string> ids;
        for (const CollectedId& entry : list)
            ids.push_back(entry.id);
        return ids;
    }

    TempFolder folder;
};

TEST_F(CollectionStores, GatewayAccountsAreReadIntoRecords) {
    const std::string longPassword(200, 'p');
    WriteGateway(
        "<item>\r\n<UserName>" + std::string(70, 'u') + "</UserName>\r\n<password>{base64}" +
        EncodeBase64("pa ss") +
        "</password>\r\n"
        "<host>pop.example.test</host>\r\n<timeout>30</timeout>\r\n<maxmailsize>1000</maxmailsize>\r\n"
        "<maxmailtotal>5</maxmailtotal>\r\n<enable>1</enable>\r\n<savecopy>1</savecopy>\r\n"
        "<savedays>3</savedays>\r\n<deliverytype>1</deliverytype>\r\n<errordeal>1</errordeal>\r\n"
        "<deliveryaddr>a@example.test</deliveryaddr>\r\n<errordeliveryaddr>e@example.test</"
        "errordeliveryaddr>\r\n"
        "<autoreplace>1</autoreplace>\r\n<usessl>1</usessl>\r\n<parsefield>1100110011</parsefield>\r\n"
        "<userfield>x-to;x-rcpt</userfield>\r\n<sslnoverify>1</sslnoverify>\r\n"
        "<messageid time=\"5\">old</messageid>\r\n</item>\r\n" +
        Item("plain", "10.0.0.1", "<password>as it stands</password>\r\n<port>x</port>\r\n") +
        Item("long", "h", "<password>{BASE64}" + EncodeBase64(longPassword) + "</password>\r\n"));
    CGatewayConfig store;
    std::vector<Pop3CollectorAccount> accounts;
    ASSERT_TRUE(store.GetPop3Accounts(accounts));
    ASSERT_EQ(accounts.size(), 3u);
    const Pop3CollectorAccount& a = accounts[0];
    EXPECT_EQ(a.username, std::string(64, 'u'));
    EXPECT_EQ(a.password, "pa ss");
    EXPECT_EQ(a.host, "pop.example.test");
    EXPECT_EQ(a.port, 0);
    EXPECT_EQ(a.timeout, 30);
    EXPECT_EQ(a.maxmailsize, 1000);
    EXPECT_EQ(a.maxmailtotal, 5);
    EXPECT_EQ(a.enable, 1);
    EXPECT_EQ(a.savecopy, 1);
    EXPECT_EQ(a.savedays, 3);
    EXPECT_EQ(a.deliverytype, 1);
    EXPECT_EQ(a.errordeal, 1);
    EXPECT_EQ(a.deliveryaddr, "a@example.test");
    EXPECT_EQ(a.errordeliveryaddr, "e@example.test");
    EXPECT_EQ(a.autoreplace, 1);
    EXPECT_EQ(a.usessl, 1);
    EXPECT_EQ(a.parsefield, "110011001");
    EXPECT_EQ(a.userfield, "x-to;x-rcpt");
    EXPECT_EQ(a.sslnoverify, 1);
    EXPECT_EQ(accounts[1].password, "as it stands");
    EXPECT_EQ(accounts[1].port, 0);
    EXPECT_EQ(accounts[1].sslnoverify, 0);
    // A stored password of any length comes out whole.
    EXPECT_EQ(accounts[2].password, longPassword);
    // The file holds passwords: only its owner may read it.
    EXPECT_EQ(fs::status(folder.Path() / "gateway.cfg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CollectionStores, GatewayWithoutFileOrLists) {
    std::vector<Pop3CollectorAccount> accounts{Pop3CollectorAccount{}};
    std::vector<EtrnServer> servers{EtrnServer{}};
    {
        CGatewayConfig store;
        EXPECT_FALSE(store.GetPop3Accounts(accounts));
        EXPECT_FALSE(store.GetEtrnServers(servers));
        EXPECT_TRUE(accounts.empty());
        EXPECT_TRUE(servers.empty());
    }
    Write("gateway.cfg",
          "<database>\r\n<etrn>\r\n<item>\r\n<host>mx.example.test</host>\r\n<isauth>1</isauth>\r\n"
          "<authpassword>{BASE64}" +
              EncodeBase64("etrn pw") +
              "</authpassword>\r\n</item>\r\n"
              "</etrn>\r\n</database>\r\n");
    CGatewayConfig store;
    EXPECT_TRUE(store.GetPop3Accounts(accounts));
    EXPECT_TRUE(accounts.empty());
    ASSERT_TRUE(store.GetEtrnServers(servers));
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].host, "mx.example.test");
    EXPECT_EQ(servers[0].authpassword, "etrn pw");
}

TEST_F(CollectionStores, LegacyIdsAreReadFromTheFirstMatchingItemAndCleared) {
    WriteGateway(Item("ann", "pop.test",
                      "<messageid time=\"100\">id-1</messageid>\r\n<messageid>id-2</messageid>\r\n") +
                 Item("ann", "pop.test", "<messageid time=\"7\">other</messageid>\r\n") +
                 Item("bob", "pop.test"));
    CGatewayConfig store;
    std::vector<CollectedId> ids{CollectedId{1, "stale", ""}};
    EXPECT_FALSE(store.GetLegacyCollectedIds("ANN", "pop.test", ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(store.GetLegacyCollectedIds("ann", "POP.test", ids));

    const int32_t before = static_cast<int32_t>(std::time(nullptr));
    ASSERT_TRUE(store.GetLegacyCollectedIds("ann", "pop.test", ids));
    ASSERT_EQ(Ids(ids), (std::vector<std::string>{"id-1", "id-2"}));
    EXPECT_EQ(ids[0].time, 100);
    EXPECT_GE(ids[1].time, before); // a missing time reads as now

    // Nothing to clear: the file is not written.
    const std::string untouched = Read("gateway.cfg");
    EXPECT_TRUE(store.SetLegacyCollectedIds("bob", "pop.test", {}));
    EXPECT_FALSE(Exists("gateway.cfg.bak"));
    EXPECT_FALSE(store.SetLegacyCollectedIds("carl", "pop.test", {}));

    EXPECT_TRUE(store.SetLegacyCollectedIds("ann", "pop.test", {}));
    EXPECT_TRUE(Exists("gateway.cfg.bak"));
    EXPECT_NE(Read("gateway.cfg"), untouched);
    CGatewayConfig again;
    EXPECT_TRUE(again.GetLegacyCollectedIds("ann", "pop.test", ids));
    EXPECT_TRUE(ids.empty());
    // The second item with the same name is left alone.
    EXPECT_NE(Read("gateway.cfg").find("<messageid time=\"7\">other</messageid>"), std::string::npos);
}

TEST_F(CollectionStores, FirstCollectionTakesTheLegacyIdsOver) {
    WriteGateway(
        Item("ann", "pop.test",
             "<messageid time=\"100\">id-1</messageid>\r\n<messageid time=\"200\">id-2</messageid>\r\n") +
        Item("bob", "pop.test"));
    std::vector<CollectedId> ids;
    {
        CSysPop3Config store;
        EXPECT_FALSE(store.GetCollectedIds("nobody", "pop.test", ids));
        EXPECT_FALSE(Exists("syspop3.cfg"));

        ASSERT_TRUE(store.GetCollectedIds("ann", "pop.test", ids));
        ASSERT_EQ(Ids(ids), (std::vector<std::string>{"id-1", "id-2"}));
        EXPECT_EQ(ids[1].time, 200);
        ASSERT_TRUE(store.GetCollectedIds("bob", "pop.test", ids));
        EXPECT_TRUE(ids.empty());
    }
    EXPECT_EQ(Read("gateway.cfg").find("messageid"), std::string::npos);
    const std::string text = Read("syspop3.cfg");
    EXPECT_TRUE(text.starts_with("<database>\r\n<pop3uidl>\r\n")) << text;
    EXPECT_NE(text.find("<messageid time=\"100\">id-1</messageid>"), std::string::npos) << text;

    // The item is there now: the ids come from syspop3.cfg, not again from
    // gateway.cfg.
    CSysPop3Config later;
    later.Load(true);
    ASSERT_TRUE(later.GetCollectedIds("ann", "pop.test", ids));
    EXPECT_EQ(Ids(ids), (std::vector<std::string>{"id-1", "id-2"}));
    EXPECT_EQ(ids[0].time, 100);
    ASSERT_TRUE(later.GetCollectedIds("bob", "pop.test", ids));
    EXPECT_TRUE(ids.empty());
}

TEST_F(CollectionStores, CollectedIdsRoundTrip) {
    WriteGateway(Item("ann", "pop.test"));
    CSysPop3Config store;
    std::vector<CollectedId> ids;
    EXPECT_FALSE(store.SetCollectedIds("ann", "pop.test", {CollectedId{1, "x", ""}})); // no item yet
    ASSERT_TRUE(store.GetCollectedIds("ann", "pop.test", ids));

    const std::string longId(300, 'L');
    const std::vector<CollectedId> written{{1000, "<a@b>", ""},
                                           {0x7fffffff, "with & ampersand", ""},
                                           {5, "", ""},
                                           {6, longId, ""},
                                           {7, "ends.", ""}};
    ASSERT_TRUE(store.SetCollectedIds("ann", "pop.test", written));

    CSysPop3Config fresh;
    fresh.Load(true);
    ASSERT_TRUE(fresh.GetCollectedIds("ann", "pop.test", ids));
    ASSERT_EQ(Ids(ids),
              (std::vector<std::string>{"<a@b>", "with & ampersand", longId.substr(0, 256), "ends."}));
    EXPECT_EQ(ids[0].time, 1000);
    EXPECT_EQ(ids[1].time, 0x7fffffff);
    EXPECT_EQ(ids[3].time, 7);
}

// Runs for different accounts write the file at the same time: each writes
// on a fresh copy under the lock, so no account loses its ids to another's
// save.
TEST_F(CollectionStores, ConcurrentRunsKeepEachOthersIds) {
    constexpr int Accounts = 6;
    constexpr int Rounds = 15;
    std::string items;
    for (int a = 0; a < Accounts; ++a)
        items += Item("user" + std::to_string(a), "pop.test");
    WriteGateway(items);

    std::vector<std::thread> runs;
    for (int a = 0; a < Accounts; ++a) {
        runs.emplace_back([a] {
            const std::string user = "user" + std::to_string(a);
            std::vector<CollectedId> ids;
            for (int round = 0; round < Rounds; ++round) {
                CSysPop3Config store;
                store.Load(true);
                ASSERT_TRUE(store.GetCollectedIds(user, "pop.test", ids));
                ids.push_back(CollectedId{round + 1, user + "-" + std::to_string(round), ""});
                ASSERT_TRUE(store.SetCollectedIds(user, "pop.test", ids));
            }
        });
    }
    for (std::thread& run : runs)
        run.join();

    CSysPop3Config store;
    store.Load(true);
    for (int a = 0; a < Accounts; ++a) {
        std::vector<CollectedId> ids;
        const std::string user = "user" + std::to_string(a);
        ASSERT_TRUE(store.GetCollectedIds(user, "pop.test", ids));
        ASSERT_EQ(ids.size(), static_cast<size_t>(Rounds)) << user;
        EXPECT_EQ(ids.back().id, user + "-" + std::to_string(Rounds - 1));
    }
    EXPECT_EQ(Read("gateway.cfg").find("messageid"), std::string::npos);
}

TEST(RecentCollection, MergeNewMessageIds) {
    std::vector<std::string> a{"alpha"};
    std::vector<std::string> b{"ALPHA", "beta", "beta"};
    MergeNewMessageIds(a, b);
    EXPECT_EQ(a, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(b, (std::vector<std::string>{"beta"}));

    std::vector<std::string> empty;
    std::vector<std::string> c{"x@test", "X@TEST", "y@test"};
    MergeNewMessageIds(empty, c);
    EXPECT_EQ(c, (std::vector<std::string>{"x@test", "y@test"}));
}

TEST(RecentCollection, FindAndAdd) {
    const int64_t now = std::time(nullptr);
    std::vector<RecentCollection> cache{
        {"m1", "s1", {"a@test"}, now - 7200},
        {"m2", "s2", {"b@test"}, now - 7201},
        {"m3", "s3", {"c@test"}, now},
    };
    std::vector<std::string> found{"stale"};
    EXPECT_FALSE(FindRecentCollection(cache, "", "s1", found));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(FindRecentCollection(cache, "m1", "", found));
    EXPECT_EQ(cache.size(), 3u); // an empty key leaves the cache alone

    ASSERT_TRUE(FindRecentCollection(cache, "m1", "s1", found));
    EXPECT_EQ(found, (std::vector<std::string>{"a@test"}));
    EXPECT_EQ(cache.size(), 2u); // m2 was 7201 seconds old
    EXPECT_FALSE(FindRecentCollection(cache, "m2", "s2", found));
    EXPECT_FALSE(FindRecentCollection(cache, "M1", "s1", found)); // exact match

    EXPECT_FALSE(AddRecentCollection(cache, "m1", "", {"x@test"}));
    EXPECT_TRUE(AddRecentCollection(cache, "m1", "s1", {"d@test", "", "a@test"}));
    ASSERT_TRUE(FindRecentCollection(cache, "m1", "s1", found));
    EXPECT_EQ(found, (std::vector<std::string>{"a@test", "d@test", "a@test"}));
    EXPECT_GE(cache[0].time, now);
    EXPECT_TRUE(AddRecentCollection(cache, "m4", "s4", {"e@test"}));
    EXPECT_EQ(cache.size(), 3u);
}

// Runs collecting at the same time add to the shared cache under its lock:
// every recipient any run queued for is remembered.
TEST(RecentCollection, ConcurrentRunsMergeIntoTheSharedCache) {
    CRecentCollections& cache = CRecentCollections::Get();
    cache.Clear();
    constexpr int Runs = 8;
    constexpr int Messages = 50;
    std::vector<std::thread> runs;
    for (int r = 0; r < Runs; ++r) {
        runs.emplace_back([&cache, r] {
            for (int m = 0; m < Messages; ++m) {
                std::vector<std::string> known;
                cache.Find("<m" + std::to_string(m) + ">", "from@test", known);
                cache.Add("<m" + std::to_string(m) + ">", "from@test", {"run" + std::to_string(r) + "@test"});
            }
        });
    }
    for (std::thread& run : runs)
        run.join();
    for (int m = 0; m < Messages; ++m) {
        std::vector<std::string> recipients;
        ASSERT_TRUE(cache.Find("<m" + std::to_string(m) + ">", "from@test", recipients));
        std::vector<std::string> all;
        for (int r = 0; r < Runs; ++r)
            all.push_back("run" + std::to_string(r) + "@test");
        MergeNewMessageIds(recipients, all);
        EXPECT_TRUE(all.empty()) << "message " << m << " lost a recipient";
    }
    cache.Clear();
}

} // namespace
