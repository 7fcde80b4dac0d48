#include "common/loginthrottle.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// A throttle whose clock the test sets.
class TestThrottle : public CLoginThrottle {
  public:
    explicit TestThrottle(Policy policy) : CLoginThrottle(policy) {}
    std::int64_t now = 1'700'000'000;

  protected:
    std::int64_t Now() const override { return now; }
};

const CLoginThrottle::Policy Policy{3, 10, 16, 900};

} // namespace

TEST(LoginThrottle, DelayGrowsAfterTheFreeFailuresThenRefuses) {
    TestThrottle t(Policy);
    // Delay before the attempt that follows n failures.
    const std::vector<std::int64_t> delays{0, 0, 0, 1, 2, 4, 8, 16, 16, 16};
    for (size_t n = 0; n < delays.size(); ++n) {
        EXPECT_EQ(delays[n], t.Delay("10.0.0.1")) << n << " failures";
        EXPECT_FALSE(t.IsRefused("10.0.0.1")) << n << " failures";
        t.RecordFailure("10.0.0.1");
    }
    EXPECT_TRUE(t.IsRefused("10.0.0.1"));
    EXPECT_FALSE(t.IsRefused("10.0.0.2")) << "keys are apart";
    EXPECT_EQ(0, t.Delay("10.0.0.2"));

    // The refusal lasts its time after the last failure, then all is forgotten.
    t.now += 899;
    EXPECT_TRUE(t.IsRefused("10.0.0.1"));
    t.now += 1;
    EXPECT_FALSE(t.IsRefused("10.0.0.1"));
    EXPECT_EQ(0, t.Delay("10.0.0.1"));
    EXPECT_EQ(0u, t.Failures("10.0.0.1"));
}

TEST(LoginThrottle, SuccessClearsAndIdleKeysAreForgotten) {
    TestThrottle t(Policy);
    for (int i = 0; i < 5; ++i)
        t.RecordFailure("root");
    EXPECT_EQ(4, t.Delay("root"));
    t.RecordSuccess("root");
    EXPECT_EQ(0, t.Delay("root"));
    EXPECT_EQ(0u, t.Failures("root"));

    for (int i = 0; i < 5; ++i)
        t.RecordFailure("root");
    t.now += 600;
    t.RecordFailure("root"); // a new failure keeps the count
    EXPECT_EQ(6u, t.Failures("root"));
    t.now += 900;
    EXPECT_EQ(0u, t.Failures("root"));
}

TEST(LoginThrottle, AFloodOfKeysStaysBounded) {
    TestThrottle t({3, 10, 16, 1'000'000}); // nothing expires during the flood
    for (int i = 0; i < 30000; ++i, ++t.now)
        t.RecordFailure("name" + std::to_string(i));
    EXPECT_EQ(1u, t.Failures("name29999"));
    EXPECT_EQ(0u, t.Failures("name0")) << "the oldest make room";
    t.RecordFailure("name29999");
    EXPECT_EQ(2u, t.Failures("name29999"));
}

using Outcome = CPasswordGate::Outcome;
using Entry = CPasswordGate::Entry;

TEST(PasswordGate, RightPasswordsSideBySideAreNeitherDelayedNorRefused) {
    TestThrottle byAddress({3, 20, 16, 900}), byAccount({3, 10, 16, 900});
    CPasswordGate gate(byAddress, byAccount);
    // An office behind one address: 30 logins to 10 accounts at once, three
    // of them to alice; then 25 more to alice alone, ten at a time.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> names;
        for (int i = 0; i < (round == 0 ? 30 : 25); ++i)
            names.push_back(round == 0 ? "user" + std::to_string(i % 10) : std::string("alice"));
        // Waves: all that wait knock, the ones let in are checked right and leave.
        while (!names.empty()) {
            std::vector<std::string> waiting, inside;
            for (const std::string& name : names) {
                EXPECT_EQ(0, gate.Delay("10.0.0.1", name));
                const Entry entry = gate.TryEnter("10.0.0.1", name);
                ASSERT_NE(Entry::Refused, entry) << "round " << round;
                (entry == Entry::Admitted ? inside : waiting).push_back(name);
            }
            ASSERT_FALSE(inside.empty());
            for (const std::string& name : inside)
                gate.Leave("10.0.0.1", name, Outcome::Right);
            names = waiting;
        }
        EXPECT_EQ(0u, byAddress.Failures("10.0.0.1"));
        EXPECT_EQ(0u, byAccount.Failures("10.0.0.1 alice"));
    }
}

TEST(PasswordGate, WrongPasswordsSideBySideStopAtTheLimit) {
    TestThrottle byAddress({3, 20, 16, 900}), byAccount({3, 10, 16, 900});
    CPasswordGate gate(byAddress, byAccount);
    // Twelve guesses at once: ten are checked, the others wait their turn
    // and are refused once the ten have failed.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Entry::Admitted, gate.TryEnter("10.0.0.1", "Alice")) << i;
    EXPECT_EQ(Entry::Busy, gate.TryEnter("10.0.0.1", "alice")) << "names compare without case";
    EXPECT_EQ(0, gate.Delay("10.0.0.1", "alice")) << "nothing failed yet";
    for (int i = 0; i < 10; ++i)
        gate.Leave("10.0.0.1", "alice", Outcome::Wrong);
    EXPECT_EQ(Entry::Refused, gate.TryEnter("10.0.0.1", "alice"));
    EXPECT_EQ(10u, byAddress.Failures("10.0.0.1"));
    EXPECT_EQ(Entry::Admitted, gate.TryEnter("10.0.0.2", "alice")) << "guesses elsewhere lock no one out";
    gate.Leave("10.0.0.2", "alice", Outcome::Right);
    EXPECT_EQ(16, gate.Delay("10.0.0.1", "bob")) << "the address is slowed for every name";

    // A right password clears its account, not the address; a login refused
    // for another reason (disabled account) counts nothing.
    ASSERT_EQ(Entry::Admitted, gate.TryEnter("10.0.0.1", "bob"));
    gate.Leave("10.0.0.1", "bob", Outcome::Unchecked);
    ASSERT_EQ(Entry::Admitted, gate.TryEnter("10.0.0.1", "bob"));
    gate.Leave("10.0.0.1", "bob", Outcome::Wrong);
    ASSERT_EQ(Entry::Admitted, gate.TryEnter("10.0.0.1", "bob"));
    gate.Leave("10.0.0.1", "bob", Outcome::Right);
    EXPECT_EQ(11u, byAddress.Failures("10.0.0.1"));
    EXPECT_EQ(0u, byAccount.Failures("10.0.0.1 bob"));
    // A spray of names from one address ends at the address's limit.
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(Entry::Admitted, gate.TryEnter("10.0.0.1", "name" + std::to_string(i))) << i;
        gate.Leave("10.0.0.1", "name" + std::to_string(i), Outcome::Wrong);
    }
    EXPECT_EQ(Entry::Refused, gate.TryEnter("10.0.0.1", "carol"));
    byAddress.now += 900;
    byAccount.now += 900;
    EXPECT_EQ(Entry::Admitted, gate.TryEnter("10.0.0.1", "alice"));
    EXPECT_EQ(0, gate.Delay("10.0.0.1", "alice"));
    gate.Leave("10.0.0.1", "alice", Outcome::Right);
}

TEST(PasswordGate, AWaitingTurnComesWhenAnAttemptEnds) {
    TestThrottle byAddress({3, 20, 16, 900}), byAccount({3, 2, 16, 900});
    CPasswordGate gate(byAddress, byAccount);
    std::vector<std::unique_ptr<CPasswordTurn>> turns;
    for (int i = 0; i < 2; ++i) {
        turns.push_back(std::make_unique<CPasswordTurn>(gate, "10.0.0.1", "alice", nullptr));
        ASSERT_TRUE(turns.back()->Admitted());
    }
    // The third waits: a right password lets it in, two wrong ones refuse it.
    for (Outcome outcome : {Outcome::Right, Outcome::Wrong}) {
        bool admitted = true;
        std::thread third([&] { admitted = CPasswordTurn(gate, "10.0.0.1", "alice", nullptr).Admitted(); });
        turns[0]->Finish(outcome);
        if (outcome == Outcome::Wrong)
            turns[1]->Finish(outcome);
        third.join();
        EXPECT_EQ(outcome == Outcome::Right, admitted);
        turns[0] = std::make_unique<CPasswordTurn>(gate, "10.0.0.1", "alice", nullptr);
    }
    EXPECT_FALSE(turns[0]->Admitted());
    EXPECT_EQ(2u, byAccount.Failures("10.0.0.1 alice"));
}
