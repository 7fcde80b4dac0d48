#include "server/queue/delivery/hostlimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

TEST(HostLimit, NoMoreParallelConnectionsToOneHostThanConfigured) {
    SetHostConnectionLimit(2);
    auto first = std::make_unique<CHostConnection>("mx.example", 25);
    auto second = std::make_unique<CHostConnection>("mx.example", 25);
    EXPECT_EQ(OpenHostConnections("mx.example", 25), 2u);

    // The same host in another case waits; another port is another host.
    std::atomic<bool> third{false}, otherPort{false};
    std::thread waiting([&] {
        CHostConnection place("MX.Example", 25);
        third = true;
    });
    std::thread other([&] {
        CHostConnection place("mx.example", 26);
        otherPort = true;
    });
    other.join();
    EXPECT_TRUE(otherPort);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(third);
    EXPECT_EQ(OpenHostConnections("mx.example", 25), 2u);
    first.reset();
    waiting.join();
    EXPECT_TRUE(third);
    second.reset();
    EXPECT_EQ(OpenHostConnections("mx.example", 25), 0u);

    // A larger limit lets a waiter in at once.
    SetHostConnectionLimit(1);
    auto only = std::make_unique<CHostConnection>("mx.example", 25);
    std::thread raised([] { CHostConnection place("mx.example", 25); });
    SetHostConnectionLimit(2);
    raised.join();
    only.reset();

    // 0 takes the default; the setting is capped.
    SetHostConnectionLimit(0);
    EXPECT_EQ(HostConnectionLimit(), 20u);
    SetHostConnectionLimit(5000);
    EXPECT_EQ(HostConnectionLimit(), 100u);
    SetHostConnectionLimit(0);
}
