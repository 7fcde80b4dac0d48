#include "common/loginthrottle.h"

#include <gtest/gtest.h>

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

TEST(PasswordGate, CountsPerAddressAndPerAccountAtAnAddress) {
    TestThrottle byAddress({3, 20, 16, 900}), byAccount({3, 10, 16, 900});
    CPasswordGate gate(byAddress, byAccount);
    // Attempts count before their check: ten at once from loopback, and the
    // eleventh is refused however many are still being checked.
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(gate.IsRefused("127.0.0.1", "Alice")) << i;
        EXPECT_EQ(i < 3 ? 0 : std::min(16, 1 << (i - 3)), gate.Delay("127.0.0.1", "Alice")) << i;
        gate.Begin("127.0.0.1", "Alice");
    }
    EXPECT_TRUE(gate.IsRefused("127.0.0.1", "alice")) << "names compare without case";
    EXPECT_FALSE(gate.IsRefused("127.0.0.2", "alice")) << "guesses elsewhere lock no one out";
    EXPECT_FALSE(gate.IsRefused("127.0.0.1", "bob"));
    EXPECT_EQ(16, gate.Delay("127.0.0.1", "bob")) << "the address is slowed for every name";

    // A right password takes its own attempt back and clears its account, not the address.
    gate.Begin("127.0.0.1", "bob");
    gate.Succeeded("127.0.0.1", "bob");
    EXPECT_EQ(10u, byAddress.Failures("127.0.0.1"));
    EXPECT_EQ(0u, byAccount.Failures("127.0.0.1 bob"));
    // A spray of names from one address ends at the address's limit.
    for (int i = 0; i < 10; ++i)
        gate.Begin("127.0.0.1", "name" + std::to_string(i));
    EXPECT_TRUE(gate.IsRefused("127.0.0.1", "carol"));
    byAddress.now += 900;
    byAccount.now += 900;
    EXPECT_FALSE(gate.IsRefused("127.0.0.1", "alice"));
    EXPECT_EQ(0, gate.Delay("127.0.0.1", "alice"));
}
