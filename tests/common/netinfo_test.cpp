#include "common/netinfo.h"

#include <gtest/gtest.h>

#include "common/strutil.h"
#include "platform/netinfo.h"

namespace {

TEST(NetInfoTest, DnsServersAreTheResolverListJoined) {
    auto servers = platform::ReadResolverNameServers();
    std::string joined = GetSystemDnsServers();
    EXPECT_EQ(SplitString(joined, ";", true), servers);
    EXPECT_TRUE(joined.empty() || (joined.front() != ';' && joined.back() != ';'));
}

TEST(NetInfoTest, LocalHostNameIsBoundedAndNeverEmpty) {
    std::string name = GetLocalHostName();
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 64u);
    EXPECT_EQ(name, platform::GetCanonicalHostName().substr(0, 64));
}

} // namespace

TEST(NetInfoTest, ListenersTakeEveryAddressOrAUnicastOne) {
    struct Case {
        const char* address;
        bool listenable;
    } cases[] = {
        {"0.0.0.0", true},          {"127.0.0.1", true},  {"127.0.0.2", true},
        {"192.0.2.1", true}, // not held here: the bind says so
        {"255.255.255.255", false}, {"224.0.0.1", false}, {"239.255.255.250", false},
        {"240.0.0.1", false},       {"0.1.2.3", false},   {"127.255.255.255", false},
        {"127.0.0.0", false},       {"", false},          {"::1", false},
        {"1.2.3", false},           {"01.2.3.4", false},  {"127.0.0.1 ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsListenableIpv4Address(c.address), c.listenable) << c.address;
}
