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
