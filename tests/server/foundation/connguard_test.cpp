#include "server/foundation/connguard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A guard whose clock the test sets.
class TestGuard : public CConnectionGuard {
  public:
    std::int64_t now = 1'700'000'000;

  protected:
    std::int64_t Now() const override { return now; }
};

} // namespace

TEST(ConnectionGuardTest, AccessListAndExemptList) {
    struct Case {
        int mode;
        const char* list;
        const char* address;
        bool allowed;
    } cases[] = {
        {2, "10.0.0.;192.168.1.5", "10.0.0.7", true},
        {2, "10.0.0.;192.168.1.5", "192.168.1.5", true},
        {2, "10.0.0.;192.168.1.5", "192.168.1.50", false}, // no dot: exact entry, not a prefix
        {2, "10.0.0.;192.168.1.5", "10.0.1.7", false},
        {2, "10.0.0.;192.168.1.5", "127.0.0.1", true}, // loopback always passes
        {1, "10.0.0.;192.168.1.5", "10.0.0.7", false},
        {1, "10.0.0.;192.168.1.5", "172.16.0.1", true},
        {1, "", "10.0.0.7", true},              // empty deny list
        {2, "", "10.0.0.7", true},              // empty allow list filters nothing
        {0, "10.0.0.7", "10.0.0.8", true},      // no filter
        {2, " 10.0.0.1", "10.0.0.1", false},    // entries are not trimmed
        {1, ";;10.0.0.1;;", "10.0.0.1", false}, // empty pieces dropped
        {2, "10.0.0.1", nullptr, true},         // no address
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string("mode ") + std::to_string(tc.mode) + " list '" + tc.list + "' address " +
                     (tc.address ? tc.address : "(null)"));
        CConnectionGuard g;
        g.Configure(50, tc.mode, tc.list, 0, 0, "");
        EXPECT_EQ(g.IsAddressAllowed(tc.address), tc.allowed);
    }

    CConnectionGuard g;
    g.Configure(50, 1, "10.9.9.9", 1, 1, "10.9.;10.8.8.8");
    EXPECT_TRUE(g.IsAddressExempt("10.9.1.1"));
    EXPECT_TRUE(g.IsAddressExempt("10.8.8.8"));
    EXPECT_FALSE(g.IsAddressExempt("10.8.8.80"));
    EXPECT_TRUE(g.IsAddressExempt("127.0.0.5"));
    EXPECT_TRUE(g.IsAddressExempt(nullptr));
    // Exempt from the per-address limits, but the access list still applies.
    EXPECT_EQ(g.CheckAddressRate("10.9.9.9"), CConnectionGuard::RateNoCheck);
    EXPECT_EQ(g.OpenTicket("127.0.0.1"), "");
    EXPECT_FALSE(g.IsAddressAllowed("10.9.9.9"));
}

TEST(ConnectionGuardTest, ConnectionCount) {
    CConnectionGuard g;
    EXPECT_EQ(g.DecrementCount(), 0u); // stays at 0
    g.Configure(2, 0, "", 0, 0, "");
    EXPECT_TRUE(g.HasFreeSlot());
    EXPECT_EQ(g.IncrementCount(), 1u);
    EXPECT_EQ(g.IncrementCount(), 2u);
    EXPECT_FALSE(g.HasFreeSlot());
    g.Configure(3, 0, "", 0, 0, ""); // keeps the count
    EXPECT_EQ(g.GetCount(), 2u);
    EXPECT_TRUE(g.HasFreeSlot());
    g.Configure(0, 0, "", 0, 0, "");
    EXPECT_FALSE(g.HasFreeSlot());
}

TEST(ConnectionGuardTest, OpenLimitPerAddress) {
    TestGuard g;
    g.Configure(50, 0, "", 2, 0, "");
    std::string t1 = g.OpenTicket("10.0.0.1");
    std::string t2 = g.OpenTicket("10.0.0.1");
    EXPECT_EQ(t1.size(), 32u);
    EXPECT_NE(t1, t2); // same address, same second: still two tickets
    EXPECT_EQ(t1.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(g.CheckAddressRate("10.0.0.1"), CConnectionGuard::RateTooManyOpen);
    EXPECT_EQ(g.CheckAddressRate("10.0.0.2"), CConnectionGuard::RateAdmit);
    g.CloseTicket("no-such-ticket");
    EXPECT_EQ(g.CheckAddressRate("10.0.0.1"), CConnectionGuard::RateTooManyOpen);
    g.CloseTicket(t1);
    EXPECT_EQ(g.CheckAddressRate("10.0.0.1"), CConnectionGuard::RateAdmit);
    // A connection still open counts however old it is, and only its close frees it.
    std::string t3 = g.OpenTicket("10.0.0.1");
    g.now += 3600;
    EXPECT_EQ(g.CheckAddressRate("10.0.0.1"), CConnectionGuard::RateTooManyOpen);
    std::string ticket;
    EXPECT_EQ(g.Admit("10.0.0.1", true, ticket), CConnectionGuard::AdmitResult::TooManyOpen);
    g.CloseTicket(t2);
    EXPECT_EQ(g.CheckAddressRate("10.0.0.1"), CConnectionGuard::RateAdmit);
    g.CloseTicket(t3);
}

TEST(ConnectionGuardTest, OldOpenConnectionsNeitherRaiseNorDiluteTheRate) {
    TestGuard g;
    g.Configure(50, 0, "", 0, 2, "");
    std::vector<std::string> tickets;
    for (int i = 0; i < 5; ++i)
        tickets.push_back(g.OpenTicket("10.0.0.1"));
    g.now += 3600;
    // Five long connections, none of them recent: a new one is no flood...
    EXPECT_EQ(g.CheckAddressRate("10.0.0.1"), CConnectionGuard::RateAdmit);
    // ...and they do not hide one either.
    g.now -= 30;
    g.CloseTicket(g.OpenTicket("10.0.0.1"));
    g.now += 30;
    g.CloseTicket(g.OpenTicket("10.0.0.1"));
    EXPECT_EQ(g.CheckAddressRate("10.0.0.1"), CConnectionGuard::RateTooFrequent);
    for (const std::string& t : tickets)
        g.CloseTicket(t);
}

TEST(ConnectionGuardTest, RateLimitPerAddress) {
    struct Case {
        const char* name;
        std::vector<int> agesSeconds; // earlier connections, by age
        int verdict;
    } cases[] = {
        {"five within a minute", {30, 20, 10, 5, 0}, CConnectionGuard::RateTooFrequent},
        {"five in the current second count over ten minutes", {0, 0, 0, 0, 0}, CConnectionGuard::RateAdmit},
        {"four within a minute", {30, 20, 10, 0}, CConnectionGuard::RateAdmit},
        {"ten over two minutes",
         {120, 110, 100, 90, 80, 70, 60, 50, 40, 30},
         CConnectionGuard::RateTooFrequent},
        {"expired records count for nothing", {601, 601, 601, 601, 30}, CConnectionGuard::RateAdmit},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TestGuard g;
        g.Configure(50, 0, "", 0, 5, "");
        const std::int64_t now = g.now;
        for (int age : tc.agesSeconds) {
            g.now = now - age;
            g.CloseTicket(g.OpenTicket("10.0.0.1"));
        }
        g.now = now;
        EXPECT_EQ(g.CheckAddressRate("10.0.0.1"), tc.verdict);
        EXPECT_EQ(g.CheckAddressRate("10.0.0.2"), CConnectionGuard::RateAdmit);
    }
}

TEST(ConnectionGuardTest, NoPerAddressLimits) {
    CConnectionGuard g;
    g.Configure(50, 0, "", 0, 0, "");
    for (const char* a : {"10.0.0.1", "192.168.0.1"}) {
        EXPECT_EQ(g.CheckAddressRate(a), CConnectionGuard::RateNoCheck);
        EXPECT_EQ(g.OpenTicket(a), "");
    }
    EXPECT_EQ(g.CheckAddressRate(nullptr), CConnectionGuard::RateNoCheck);
}

TEST(ConnectionGuardTest, AdmitChecksAndCountsTogether) {
    TestGuard g;
    g.Configure(3, 0, "", 2, 0, "10.0.0.9");
    std::string t1, t2, t3, t4;
    EXPECT_EQ(g.Admit("10.0.0.1", true, t1), CConnectionGuard::AdmitResult::Admitted);
    EXPECT_EQ(g.Admit("10.0.0.1", true, t2), CConnectionGuard::AdmitResult::Admitted);
    EXPECT_EQ(g.Admit("10.0.0.1", true, t3), CConnectionGuard::AdmitResult::TooManyOpen);
    EXPECT_EQ(t3, "");
    EXPECT_EQ(g.Admit("10.0.0.9", true, t4), CConnectionGuard::AdmitResult::Admitted); // exempt
    EXPECT_EQ(t4, "");
    EXPECT_EQ(g.GetCount(), 3u);
    EXPECT_EQ(g.Admit("10.0.0.2", false, t3), CConnectionGuard::AdmitResult::NoFreeSlot);
    g.DecrementCount();
    g.CloseTicket(t1);
    EXPECT_EQ(g.Admit("10.0.0.1", true, t3), CConnectionGuard::AdmitResult::Admitted);

    g.Configure(10, 0, "", 0, 2, "");
    g.now += 30;
    EXPECT_EQ(g.Admit("10.0.0.1", true, t4), CConnectionGuard::AdmitResult::TooFrequent);
    EXPECT_EQ(g.Admit("10.0.0.1", false, t4), CConnectionGuard::AdmitResult::Admitted); // rate check skipped
}

// Many clients at once never pass the connection or per-address limits.
TEST(ConnectionGuardTest, SimultaneousAdmissionsKeepTheLimits) {
    CConnectionGuard g;
    g.Configure(10, 0, "", 4, 0, "");
    std::atomic<int> admitted{0}, fromOne{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) {
        threads.emplace_back([&, i] {
            std::string address = i % 2 ? "10.0.0.1" : "10.0.0." + std::to_string(100 + i);
            std::string ticket;
            if (g.Admit(address.c_str(), true, ticket) == CConnectionGuard::AdmitResult::Admitted) {
                ++admitted;
                if (address == "10.0.0.1")
                    ++fromOne;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(admitted.load(), 10);
    EXPECT_EQ(g.GetCount(), 10u);
    EXPECT_LE(fromOne.load(), 4);
}
