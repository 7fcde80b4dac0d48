#include "platform/netinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/common/tempfolder.h"

namespace {

TEST(ResolverNameServersTest, TakesIpv4NameserversInOrder) {
    TempFolder folder;
    folder.Write("resolv.conf", "# generated\n"
                                "search example.org\n"
                                "nameserver 192.0.2.1\n"
                                "nameserver   2001:db8::1\n"
                                "; nameserver 192.0.2.9\n"
                                "nameserver\t198.51.100.7  # second\n"
                                "nameserver not-an-address\n"
                                "options edns0\n");
    EXPECT_EQ(platform::ReadResolverNameServers(folder.Path() / "resolv.conf"),
              (std::vector<std::string>{"192.0.2.1", "198.51.100.7"}));
    EXPECT_TRUE(platform::ReadResolverNameServers(folder.Path() / "missing").empty());
}

TEST(CanonicalHostNameTest, StartsFromTheSystemHostName) {
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof(name) - 1), 0);
    std::string host = platform::GetCanonicalHostName();
    ASSERT_FALSE(host.empty());
    // Named after this machine, not after the loopback address.
    if (std::string(name) != "localhost") {
        EXPECT_NE(host, "localhost");
    }
}

} // namespace
