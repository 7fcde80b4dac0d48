#include <atomic>
#include <memory>
#include <thread>

#include "server/scheduler/collectshared.h"
#include "server/scheduler/scheduler.h"

#include <gtest/gtest.h>

namespace {

TEST(Pop3Listing, ReadsNumberAndSizeOfEachLine) {
    struct Case {
        std::string listing;
        std::vector<std::pair<int, uint64_t>> expected;
    };
    const Case cases[] = {
        {"1 120\r\n2 300\r\n.\r\n", {{1, 120}, {2, 300}}},
        {"3 1200\r\n", {{3, 1200}}},
        {"\r\n\n4\t55\r\n", {{4, 55}}},             // empty lines; a tab separates too
        {"5 10\r\n.\r\n6 20\r\n", {{5, 10}}},       // a line with a full stop ends it
        {"7\r\nx 9\r\n8 y\r\n9 90\r\n", {{9, 90}}}, // lines lacking a part are skipped
        {"#10 size=77\r\n", {{10, 77}}},            // from the first digit on
        {"0 5\r\n99999999999 5\r\n", {}},           // no message 0, nothing out of range
        {".\r\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, uint64_t>> got;
        for (const ListedMessage& m : ParsePop3Listing(c.listing))
            got.emplace_back(m.number, m.size);
        EXPECT_EQ(got, c.expected) << c.listing;
    }
}

TEST(Pop3Listing, UniqueIdIsTheTextAfterTheFirstBlank) {
    EXPECT_EQ(ParseUniqueId("1 abc\r\n"), "abc");
    EXPECT_EQ(ParseUniqueId("2 <a b>\r\n"), "ab");
    EXPECT_EQ(ParseUniqueId("3 ends.\r\n"), "ends.");
    EXPECT_EQ(ParseUniqueId("4 ..\r\n"), "..");
    EXPECT_EQ(ParseUniqueId(""), "");
    EXPECT_EQ(ParseUniqueId("5\r\n"), "");
    EXPECT_EQ(ParseUniqueIdListing("1 a\r\n2 b.\r\n3\r\n.\r\n4 late\r\n"),
              (std::vector<std::string>{"a", "b."}));
}

TEST(BusyAccountList, KeysCompareExactlyAndAddKeepsDuplicates) {
    CBusyAccountList list;
    list.Add("hostuser");
    list.Add("hostuser");
    EXPECT_TRUE(list.Contains("hostuser"));
    EXPECT_FALSE(list.Contains("HOSTUSER"));
    EXPECT_FALSE(list.AddIfAbsent("hostuser"));
    list.Remove("hostuser");
    EXPECT_FALSE(list.Contains("hostuser")) << "every equal entry goes";
    {
        CBusyKey first(list, "k");
        CBusyKey second(list, "k");
        EXPECT_TRUE(first.Taken());
        EXPECT_FALSE(second.Taken());
    }
    EXPECT_FALSE(list.Contains("k")) << "a refused key leaves the holder's entry to the holder";
    list.Add("a");
    list.Clear();
    EXPECT_FALSE(list.Contains("a"));
}

TEST(BusyAccountList, ConcurrentRunsTakeAKeyOnce) {
    CBusyAccountList list;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 500; ++n) {
                CBusyKey key(list, "shared");
                if (key.Taken() && taken.fetch_add(1) != 0)
                    ADD_FAILURE() << "two holders at once";
                if (key.Taken())
                    taken.fetch_sub(1);
            }
        });
    for (std::thread& t : threads)
        t.join();
}

TEST(CollectionRun, AtMostFiveRunsOfAKind) {
    ChangeSchedulerState([](SchedulerState& s) { s = SchedulerState{}; });
    {
        std::vector<std::unique_ptr<CCollectionRun>> runs;
        for (int i = 0; i < 5; ++i) {
            runs.push_back(std::make_unique<CCollectionRun>(CollectionKind::System));
            EXPECT_TRUE(runs.back()->Admitted());
        }
        CCollectionRun sixth(CollectionKind::System);
        EXPECT_FALSE(sixth.Admitted());
        CCollectionRun user(CollectionKind::User);
        EXPECT_TRUE(user.Admitted()) << "the kinds count apart";
        EXPECT_EQ(CopySchedulerState().systemPop3Running, 5);
    }
    EXPECT_EQ(CopySchedulerState().systemPop3Running, 0);
    EXPECT_EQ(CopySchedulerState().userPop3Running, 0);
}

} // namespace
