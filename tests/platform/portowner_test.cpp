#include "platform/portowner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP socket bound to the address (and port, 0 for any); listening when asked.
int BoundSocket(const char* address, int port, bool listening) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

TEST(PortOwnerTest, OnlyListeningSocketsOnTheMatchingAddressCount) {
    int listener = BoundSocket("127.0.0.2", 0, true);
    ASSERT_GE(listener, 0);
    int port = PortOf(listener);
    EXPECT_EQ(FindPortOwnerPid(port, PortProtocol::Tcp), ::getpid());
    EXPECT_EQ(FindPortOwnerPid(port, PortProtocol::Tcp, "127.0.0.2"), ::getpid());
    EXPECT_EQ(FindPortOwnerPid(port, PortProtocol::Tcp, "0.0.0.0"), ::getpid());
    EXPECT_EQ(FindPortOwnerPid(port, PortProtocol::Tcp, "127.0.0.1"), 0);
    EXPECT_TRUE(ProcessListensOn(::getpid(), port, "127.0.0.2"));
    EXPECT_FALSE(ProcessListensOn(::getpid(), port, "127.0.0.1"));
    EXPECT_FALSE(ProcessListensOn(1, port));

    // A connection whose local port is the number asked for is no owner.
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int clientPort = PortOf(client);
    EXPECT_EQ(FindPortOwnerPid(clientPort, PortProtocol::Tcp), 0);
    ::close(client);
    ::close(listener);
    EXPECT_EQ(FindPortOwnerPid(port, PortProtocol::Tcp), 0);

    // A socket on every address serves each of them.
    int wildcard = BoundSocket("0.0.0.0", 0, true);
    ASSERT_GE(wildcard, 0);
    EXPECT_EQ(FindPortOwnerPid(PortOf(wildcard), PortProtocol::Tcp, "127.0.0.1"), ::getpid());
    ::close(wildcard);
}

} // namespace
