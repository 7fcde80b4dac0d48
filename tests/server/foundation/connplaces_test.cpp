#include "server/foundation/connplaces.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/tcpsocket.h"

namespace {

struct Held {
    const char* address;
    bool exempt = false;
    bool loggedIn = false;
};

// Records the connections in order (oldest first) with no sockets behind them.
std::vector<std::shared_ptr<ConnectionPlace>> Fill(CConnectionPlaces& places, const std::vector<Held>& held) {
    std::vector<std::shared_ptr<ConnectionPlace>> out;
    for (const Held& h : held) {
        out.push_back(places.Add(nullptr, h.address, h.exempt));
        if (h.loggedIn)
            out.back()->state = ConnectionPlace::LoggedIn;
    }
    return out;
}

} // namespace

TEST(ConnectionPlacesTest, NewcomersTakeThePlacesOfTheBusiestAddressOldestFirst) {
    struct Case {
        const char* what;
        std::vector<Held> held; // the last one is the newcomer
        size_t workers;
        std::vector<std::string> displaced;
    } cases[] = {
        {"room left: no one goes", {{"10.0.0.1"}, {"10.0.0.2"}, {"10.0.0.3"}}, 3, {}},
        {"the address with the most goes first, its oldest",
         {{"10.0.0.2"}, {"10.0.0.1"}, {"10.0.0.1"}, {"10.0.0.3"}},
         3,
         {"10.0.0.1"}},
        {"as many as the newcomers need",
         {{"10.0.0.1"}, {"10.0.0.1"}, {"10.0.0.2"}, {"10.0.0.1"}, {"10.0.0.2"}, {"10.0.0.3"}},
         3,
         {"10.0.0.1", "10.0.0.1", "10.0.0.2"}},
        {"a tie takes the older address's connection",
         {{"10.0.0.2"}, {"10.0.0.1"}, {"10.0.0.3"}},
         2,
         {"10.0.0.2"}},
        {"logged-in sessions and exempt addresses stay, however many",
         {{"10.0.0.1", false, true},
          {"10.0.0.1", false, true},
          {"127.0.0.1", true},
          {"127.0.0.1", true},
          {"10.0.0.9"}},
         2,
         {}},
        {"the newcomer never gives its own place", {{"10.0.0.1", false, true}, {"10.0.0.5"}}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CConnectionPlaces places;
        auto held = Fill(places, c.held);
        EXPECT_EQ(places.MakeRoom(c.workers, held.back()), c.displaced);
        EXPECT_EQ(places.Held(), c.held.size() - c.displaced.size());
    }
}

TEST(ConnectionPlacesTest, ADisplacedConnectionIsShutDownAndCannotLogInAnyMore) {
    CTcpSocket listener;
    ASSERT_TRUE(listener.Create(SOCK_STREAM, 10, false));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener.Bind(local);
    listener.Listen(4);
    listener.GetSockName(local);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval wait{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    auto stranger = std::make_shared<CTcpSocket>();
    sockaddr_in peer{};
    ASSERT_TRUE(listener.Accept(*stranger, peer));

    CConnectionPlaces places;
    auto first = places.Add(stranger, "10.0.0.1", false);
    auto newcomer = places.Add(nullptr, "10.0.0.2", false);
    EXPECT_EQ(places.MakeRoom(1, newcomer), std::vector<std::string>{"10.0.0.1"});
    // The stranger's client sees its connection end at once.
    char byte;
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
    // Too late to log in: a session that had logged in first would have stayed.
    int open = ConnectionPlace::Open;
    EXPECT_FALSE(first->state.compare_exchange_strong(open, ConnectionPlace::LoggedIn));
    places.Remove(first);
    places.Remove(newcomer);
    EXPECT_EQ(places.Held(), 0u);
    stranger->CloseQuietly();
    listener.CloseQuietly();
    ::close(client);
}
