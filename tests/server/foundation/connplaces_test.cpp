#include "server/foundation/connplaces.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <optional>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/tcpsocket.h"

namespace {

using namespace std::chrono_literals;
using Clock = ConnectionPlace::Clock;

struct Held {
    const char* address;
    int state = ConnectionPlace::Waiting;
    bool progressed = false;
    // How long it has shown no progress (served ones).
    std::chrono::milliseconds quiet = 0ms;
    bool exempt = false;
    int faults = 0;
    // How long ago it was greeted.
    std::chrono::milliseconds served = 5s;
    // How long it has held its place without logging in or completing a
    // message (served ones; its greeting when not given).
    std::optional<std::chrono::milliseconds> held = std::nullopt;
    // In a read of a message or literal.
    bool bulk = false;
    // How far its message or literal is behind MinDataRate since it began
    // (ahead when negative); its quiet time when not given.
    std::optional<std::chrono::milliseconds> behind = std::nullopt;
    // In its implicit TLS handshake.
    bool handshaking = false;
};

// Records the connections in order (oldest first) with no sockets behind them.
std::vector<std::shared_ptr<ConnectionPlace>> Fill(CConnectionPlaces& places, const std::vector<Held>& held) {
    std::vector<std::shared_ptr<ConnectionPlace>> out;
    const auto now = Clock::now();
    for (const Held& h : held) {
        out.push_back(places.Add(nullptr, h.address, h.exempt, true));
        out.back()->state = h.state;
        out.back()->progressed = h.progressed;
        out.back()->faults = h.faults;
        out.back()->quietSince = (now - h.quiet).time_since_epoch().count();
        out.back()->served = now - h.served;
        out.back()->heldSince = (now - h.held.value_or(h.served)).time_since_epoch().count();
        out.back()->bulk = h.bulk;
        out.back()->paidUntil = (now - h.behind.value_or(h.quiet)).time_since_epoch().count();
        out.back()->handshaking = h.handshaking;
    }
    return out;
}

// Sends the address away often enough that it counts as one that keeps coming back.
void KeepsComingBack(CConnectionPlaces& places, const std::string& address) {
    for (int i = 0; i < 3; ++i)
        places.NoteDisplaced(address, Clock::now() - 1s);
}

constexpr int Waiting = ConnectionPlace::Waiting;
constexpr int Reading = ConnectionPlace::Reading;
constexpr int Working = ConnectionPlace::Working;
constexpr int LoggedIn = ConnectionPlace::LoggedIn;

} // namespace

TEST(ConnectionPlacesTest, WhatGivesWayAndWhatStays) {
    struct Case {
        const char* what;
        std::vector<Held> held; // the last one is the newcomer
        size_t workers, waitingRoom;
        std::vector<std::string> displaced;
        bool refused = false;
        std::vector<std::string> keepComingBack = {};
        bool tick = false; // a periodic look: the last one waits, no newcomer
        std::vector<std::string> sentAwayOnce = {};
        // Addresses that logged in or had a message accepted a minute ago.
        std::vector<std::string> achieved = {};
    } cases[] = {
        {"a burst waits: sessions just greeted are not idle, however many wait",
         {{"10.0.0.1", Reading, false, 500ms}, {"10.0.0.2", Reading, true, 0ms}, {"10.0.0.3"}, {"10.0.0.4"}},
         2,
         4,
         {}},
        {"free workers: no one goes", {{"10.0.0.1", Reading, false, 60s}, {"10.0.0.2"}}, 2, 4, {}},
        {"silent since its greeting for 2 s: gives way to a waiting client",
         {{"10.0.0.1", Reading, true, 0ms}, {"10.0.0.2", Reading, false, 2500ms}, {"10.0.0.3"}},
         2,
         4,
         {"10.0.0.2"}},
        {"in the middle of its login: keeps its place for 10 s",
         {{"10.0.0.1", Reading, true, 9s}, {"10.0.0.2"}},
         1,
         4,
         {}},
        {"in the middle of its login but quiet for 10 s: goes",
         {{"10.0.0.1", Reading, true, 11s}, {"10.0.0.2"}},
         1,
         4,
         {"10.0.0.1"}},
        {"its last step failed: goes at once, before a silent one",
         {{"10.0.0.1", Reading, false, 3s}, {"10.0.0.2", Reading, true, 0ms, false, 1}, {"10.0.0.3"}},
         2,
         4,
         {"10.0.0.2"}},
        {"nothing since its greeting goes before one in the middle of its login",
         {{"10.0.0.1", Reading, true, 60s}, {"10.0.0.2", Reading, false, 3s}, {"10.0.0.3"}},
         2,
         4,
         {"10.0.0.2"}},
        {"as many go as clients wait, quietest first",
         {{"10.0.0.1", Reading, false, 3s},
          {"10.0.0.2", Reading, false, 5s},
          {"10.0.0.3", Reading, false, 4s},
          {"10.0.0.8"},
          {"10.0.0.9"}},
         3,
         4,
         {"10.0.0.2", "10.0.0.3"}},
        {"working on a command, logged in or exempt: stays, however quiet or failed",
         {{"10.0.0.1", Working, false, 60s, false, 1},
          {"10.0.0.2", LoggedIn, false, 60s, false, 1},
          {"127.0.0.1", Reading, false, 60s, true, 1},
          {"10.0.0.9"}},
         3,
         4,
         {}},
        {"a full waiting room: an address holding more than its share gives up its oldest waiting connection",
         {{"10.0.0.1", Reading, true, 0ms},
          {"10.0.0.4"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         1,
         12,
         {"10.0.0.5"},
         false,
         {},
         false,
         {"10.0.0.4"}},
        {"a full waiting room: a sending server's parallel connections are within its share, a stranger goes",
         {{"10.0.0.1", Reading, true, 0ms},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.4"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         1,
         7,
         {"10.0.0.4"},
         false,
         {},
         false,
         {"10.0.0.4"}},
        {"a full waiting room: what an address lately achieved covers no more than its share, its oldest "
         "waiting one goes",
         {{"10.0.0.2", Reading, false, 100ms, false, 0, 3s},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         1,
         11,
         {"10.0.0.5"},
         false,
         {"10.0.0.5"},
         false,
         {},
         {"10.0.0.2", "10.0.0.5"}},
        {"a full waiting room: addresses that lately achieved something keep what they hold within their "
         "share, the newcomer is refused",
         {{"10.0.0.2", Reading, false, 100ms, false, 0, 3s},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         1,
         10,
         {},
         true,
         {"10.0.0.5"},
         false,
         {},
         {"10.0.0.2", "10.0.0.5"}},
        {"a full waiting room: an achieved address beyond its share loses its cover, its session that sent "
         "no command goes",
         {{"10.0.0.2", Reading, false, 100ms, false, 0, 3s},
          {"10.0.0.2", Reading, true, 100ms, false, 0, 3s},
          {"10.0.0.2", Reading, true, 100ms, false, 0, 3s},
          {"10.0.0.2", Reading, true, 100ms, false, 0, 3s},
          {"10.0.0.2", Reading, true, 100ms, false, 0, 3s},
          {"10.0.0.2", Reading, true, 100ms, false, 0, 3s},
          {"10.0.0.2", Reading, true, 100ms, false, 0, 3s},
          {"10.0.0.2", Reading, true, 100ms, false, 0, 3s},
          {"10.0.0.2", Reading, true, 100ms, false, 0, 3s},
          {"10.0.0.2", Reading, true, 100ms, false, 0, 3s},
          {"10.0.0.2", Reading, true, 100ms, false, 0, 3s},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         11,
         1,
         {"10.0.0.2"},
         false,
         {},
         false,
         {},
         {"10.0.0.2"}},
        {"a full waiting room: a session in its TLS handshake is within its first round trip, the newcomer "
         "is refused",
         {{"10.0.0.2", Reading, false, 100ms, false, 0, 3s, std::nullopt, false, std::nullopt, true},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         1,
         1,
         {},
         true},
        {"a full waiting room, one each: the oldest session without a command goes",
         {{"10.0.0.1", Reading, false, 100ms, false, 0, 1500ms},
          {"10.0.0.2", Reading, false, 100ms, false, 0, 3s},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         2,
         1,
         {"10.0.0.2"}},
        {"a full waiting room: none goes within its first round trip, the newcomer is refused",
         {{"10.0.0.1", Reading, true, 0ms},
          {"10.0.0.2", Reading, false, 100ms, false, 0, 100ms},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         2,
         1,
         {},
         true},
        {"a full waiting room: a young one whose address keeps coming back goes",
         {{"10.0.0.1", Reading, true, 0ms},
          {"10.0.0.2", Reading, false, 100ms, false, 0, 100ms},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         2,
         1,
         {"10.0.0.2"},
         false,
         {"10.0.0.2"}},
        {"a full waiting room and no session can go: one that keeps coming back gives up its wait",
         {{"10.0.0.1", Reading, true, 0ms}, {"10.0.0.4"}, {"10.0.0.5"}, {"10.0.0.6"}},
         1,
         2,
         {"10.0.0.5"},
         false,
         {"10.0.0.5"}},
        {"a full waiting room: one of an address sent away before gives up its wait for a new one",
         {{"10.0.0.1", Reading, true, 0ms}, {"10.0.0.4"}, {"10.0.0.5"}, {"10.0.0.6"}},
         1,
         2,
         {"10.0.0.4"},
         false,
         {},
         false,
         {"10.0.0.4"}},
        {"a newcomer need not wait behind a young stranger whose address keeps coming back, the oldest first",
         {{"10.0.0.1", Reading, false, 100ms, false, 0, 100ms},
          {"10.0.0.2", Reading, false, 100ms, false, 0, 300ms},
          {"10.0.0.3"}},
         2,
         4,
         {"10.0.0.2"},
         false,
         {"10.0.0.1", "10.0.0.2"}},
        {"one sent away once, or that keeps coming back but sent a command, stays",
         {{"10.0.0.1", Reading, true, 100ms},
          {"10.0.0.2", Reading, false, 100ms, false, 0, 300ms},
          {"10.0.0.3"}},
         2,
         4,
         {},
         false,
         {"10.0.0.1"},
         false,
         {"10.0.0.2"}},
        {"a periodic look lets only stalled sessions go, as many as wait",
         {{"10.0.0.1", Reading, false, 100ms},
          {"10.0.0.2", Reading, false, 3s},
          {"10.0.0.3", Reading, true, 12s},
          {"10.0.0.8"},
          {"10.0.0.9"}},
         3,
         4,
         {"10.0.0.2", "10.0.0.3"},
         false,
         {"10.0.0.1"},
         true},
        {"held 20 s without logging in or a message, however busy: goes when a client waits, the oldest "
         "first",
         {{"10.0.0.1", Reading, true, 1s, false, 0, 30s, 21s},
          {"10.0.0.2", Reading, true, 0ms, false, 0, 30s, 25s},
          {"10.0.0.3", Reading, true, 0ms, false, 0, 30s, 5s},
          {"10.0.0.9"}},
         3,
         4,
         {"10.0.0.2"}},
        {"a message coming at a useful rate keeps its place however long it takes",
         {{"10.0.0.1", Reading, true, 0ms, false, 0, 300s, 300s, true}, {"10.0.0.9"}},
         1,
         4,
         {}},
        {"a message coming too slowly goes",
         {{"10.0.0.1", Reading, true, 11s, false, 0, 30s, 30s, true}, {"10.0.0.9"}},
         1,
         4,
         {"10.0.0.1"}},
        {"held 20 s, a message never long quiet but below the rate since it began goes",
         {{"10.0.0.1", Reading, true, 300ms, false, 0, 30s, 21s, true, 1500ms}, {"10.0.0.9"}},
         1,
         4,
         {"10.0.0.1"}},
        {"held 20 s, a message below the rate within a second's slack, or ahead of it in a pause, stays",
         {{"10.0.0.1", Reading, true, 300ms, false, 0, 30s, 21s, true, 800ms},
          {"10.0.0.2", Reading, true, 3s, false, 0, 300s, 300s, true, -30s},
          {"10.0.0.9"}},
         2,
         4,
         {}},
        {"a full waiting room and nothing can go: the newcomer is refused",
         {{"10.0.0.1", LoggedIn}, {"10.0.0.2", Reading, true, 0ms}, {"10.0.0.5"}, {"10.0.0.6"}},
         2,
         1,
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CConnectionPlaces places;
        auto held = Fill(places, c.held);
        for (const std::string& address : c.keepComingBack)
            KeepsComingBack(places, address);
        for (const std::string& address : c.sentAwayOnce)
            places.NoteDisplaced(address, Clock::now() - 1s);
        for (const std::string& address : c.achieved)
            places.NoteAchieved(address, Clock::now() - 1min);
        CConnectionPlaces::Room room =
            places.MakeRoom(c.workers, c.waitingRoom, c.tick ? nullptr : held.back());
        EXPECT_EQ(room.displaced, c.displaced);
        EXPECT_EQ(room.refuseNewcomer, c.refused);
        if (!c.displaced.empty() && !c.tick) {
            EXPECT_EQ(room.givenTo, c.held.back().address);
        }
        EXPECT_EQ(places.Held(), c.held.size() - c.displaced.size());
    }
}

TEST(ConnectionPlacesTest, TheWaitingAreServedInArrivalOrderThoseThatKeepComingBackOrHoldTooManyLast) {
    // However many each address holds within its share.
    CConnectionPlaces places;
    auto held = Fill(places, {{"10.0.0.1", Reading},
                              {"10.0.0.1"},
                              {"10.0.0.1"},
                              {"10.0.0.2", LoggedIn},
                              {"10.0.0.3"},
                              {"10.0.0.1"},
                              {"10.0.0.4"}});
    for (size_t i : std::initializer_list<size_t>{1, 2, 4, 5}) {
        auto next = places.TakeNext().place;
        EXPECT_EQ(next, held[i]);
        // Its greeting is the server's turn.
        EXPECT_EQ(next->state, Working);
    }
    EXPECT_EQ(places.TakeNext().place, held[6]);
    EXPECT_EQ(places.TakeNext().place, nullptr);

    // One connection sent away does not mark its address as one that keeps
    // coming back (an office, a carrier), but waits behind those never sent
    // away; an address sent away again and again, or one that holds more
    // than a sending server's share, waits behind others.
    CConnectionPlaces again;
    std::vector<Held> flood(CConnectionPlaces::LeastShare + 1, Held{"10.0.0.9"});
    auto waiting = Fill(again, {{"10.0.0.5"}, {"10.0.0.6"}});
    auto many = Fill(again, flood);
    auto last = Fill(again, {{"10.0.0.7"}, {"10.0.0.8"}});
    again.NoteDisplaced("10.0.0.5", Clock::now());
    KeepsComingBack(again, "10.0.0.6");
    EXPECT_EQ(again.TakeNext().place, last[0]);
    EXPECT_EQ(again.TakeNext().place, last[1]);
    EXPECT_EQ(again.TakeNext().place, waiting[0]);
    for (const auto& place : many)
        EXPECT_EQ(again.TakeNext().place, place);
    EXPECT_EQ(again.TakeNext().place, waiting[1]);
    // Sent away often long ago, it no longer keeps coming back.
    CConnectionPlaces later;
    auto old = Fill(later, {{"10.0.0.5"}, {"10.0.0.6"}});
    for (int i = 0; i < 3; ++i)
        later.NoteDisplaced("10.0.0.5", Clock::now() - 2min);
    KeepsComingBack(later, "10.0.0.6");
    EXPECT_EQ(later.TakeNext().place, old[0]);
}

TEST(ConnectionPlacesTest, AnAddressBeyondItsBoundWaitsUntilItsEarlierConnectionsLogInOrLeave) {
    CConnectionPlaces places;
    places.SetPerAddressBound(2);
    places.Drain();
    auto held = Fill(places, {{"10.0.0.1"}, {"10.0.0.1"}, {"10.0.0.1"}, {"10.0.0.1"}, {"10.0.0.2"}});
    auto unbounded = places.Add(nullptr, "10.0.0.1", false, false);
    // Two of the address, the other address and the unbounded one.
    EXPECT_EQ(places.ClaimJobs(), 4u);
    EXPECT_EQ(places.ClaimJobs(), 0u);
    std::vector<std::shared_ptr<ConnectionPlace>> served;
    for (int i = 0; i < 4; ++i)
        served.push_back(places.TakeNext().place);
    EXPECT_EQ(places.TakeNext().place, nullptr);
    EXPECT_EQ(std::count(served.begin(), served.end(), held[0]) +
                  std::count(served.begin(), served.end(), held[1]),
              2);
    EXPECT_EQ(held[2]->state, Waiting);
    // Waiting for their address only, they ask no one to give way.
    EXPECT_TRUE(places.MakeRoom(4, 8, nullptr).displaced.empty());

    // A login lets the next one in, and says so.
    pollfd wake{places.WakeHandle(), POLLIN, 0};
    EXPECT_EQ(::poll(&wake, 1, 0), 0);
    ASSERT_TRUE(places.LogIn(held[0]));
    EXPECT_EQ(::poll(&wake, 1, 0), 1);
    places.Drain();
    EXPECT_EQ(places.ClaimJobs(), 1u);
    EXPECT_EQ(places.TakeNext().place, held[2]);
    // So does a session that leaves.
    places.Remove(held[1]);
    EXPECT_EQ(::poll(&wake, 1, 0), 1);
    EXPECT_EQ(places.ClaimJobs(), 1u);
    EXPECT_EQ(places.TakeNext().place, held[3]);

    // A stalled session gives way to its own address's next one too.
    auto next = places.Add(nullptr, "10.0.0.1", false, true);
    EXPECT_EQ(places.ClaimJobs(), 0u);
    ASSERT_TRUE(held[3]->BeginRead());
    held[3]->quietSince = (Clock::now() - 3s).time_since_epoch().count();
    EXPECT_EQ(places.MakeRoom(8, 8, nullptr).displaced, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(held[3]->state, ConnectionPlace::Displaced);
    places.Remove(held[3]);
    EXPECT_EQ(places.ClaimJobs(), 1u);
    EXPECT_EQ(places.TakeNext().place, next);
}

TEST(ConnectionPlacesTest, DataMovesASessionOnOnlyAtAUsefulRate) {
    ConnectionPlace place;
    const auto start = Clock::now() - 20s;
    place.quietSince = start.time_since_epoch().count();
    place.paidUntil = place.quietSince.load();
    place.NoteData(CConnectionPlaces::MinDataRate);
    EXPECT_EQ(Clock::time_point(Clock::duration(place.quietSince.load())), start + 1s);
    place.NoteData(CConnectionPlaces::MinDataRate / 4);
    EXPECT_EQ(Clock::time_point(Clock::duration(place.quietSince.load())), start + 1250ms);
    // Never beyond now: credit cannot be saved up.
    place.NoteData(1000000);
    EXPECT_LE(Clock::time_point(Clock::duration(place.quietSince.load())), Clock::now());
    EXPECT_GT(Clock::time_point(Clock::duration(place.quietSince.load())), Clock::now() - 1s);
    EXPECT_FALSE(place.progressed);
    // What a message pays for is not held back to now: a fast start pays for
    // a later pause, and a new step begins a new account.
    EXPECT_GT(Clock::time_point(Clock::duration(place.paidUntil.load())), Clock::now() + 200s);
    place.NoteProgress();
    EXPECT_LE(Clock::time_point(Clock::duration(place.paidUntil.load())), Clock::now());
    EXPECT_GT(Clock::time_point(Clock::duration(place.paidUntil.load())), Clock::now() - 1s);
    // Steps forward do not forgive errors; only a message accepted does.
    place.faults = 2;
    place.NoteProgress();
    EXPECT_EQ(place.faults, 2);
    EXPECT_TRUE(place.progressed);
    place.heldSince = start.time_since_epoch().count();
    place.NoteMessage();
    EXPECT_EQ(place.faults, 0);
    EXPECT_GT(Clock::time_point(Clock::duration(place.heldSince.load())), Clock::now() - 1s);
}

// A listener on a free loopback port; local receives its address.
static bool ListenOnLoopback(CTcpSocket& listener, sockaddr_in& local) {
    if (!listener.Create(SOCK_STREAM, 10, false))
        return false;
    local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener.Bind(local);
    listener.Listen(4);
    listener.GetSockName(local);
    return true;
}

TEST(ConnectionPlacesTest, ADisplacedConnectionIsShutDownAndCannotReadOrLogInAnyMore) {
    CTcpSocket listener;
    sockaddr_in local{};
    ASSERT_TRUE(ListenOnLoopback(listener, local));
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval wait{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    auto stranger = std::make_shared<CTcpSocket>();
    sockaddr_in peer{};
    ASSERT_TRUE(listener.Accept(*stranger, peer));

    CConnectionPlaces places;
    auto first = places.Add(stranger, "10.0.0.1", false, true);
    EXPECT_EQ(places.ClaimJobs(), 1u);
    ASSERT_EQ(places.TakeNext().connection, stranger);
    // Greeted, it waits for its client.
    ASSERT_TRUE(first->BeginRead());
    first->quietSince = (Clock::now() - 3s).time_since_epoch().count();
    auto newcomer = places.Add(nullptr, "10.0.0.2", false, true);
    EXPECT_EQ(places.ClaimJobs(), 1u);
    EXPECT_EQ(places.MakeRoom(1, 4, newcomer).displaced, std::vector<std::string>{"10.0.0.1"});
    // Its read ends at once; it may still say goodbye before it closes.
    char byte;
    EXPECT_EQ(stranger->Receive(&byte, 1), 0);
    stranger->Write("bye\r\n", 5);
    char bye[6] = {};
    EXPECT_EQ(::recv(client, bye, 5, MSG_WAITALL), 5);
    EXPECT_STREQ(bye, "bye\r\n");
    // What it read meanwhile is not acted on, and it is too late to log in.
    EXPECT_FALSE(first->EndRead());
    EXPECT_FALSE(first->BeginRead());
    EXPECT_FALSE(first->LogIn());
    places.Remove(first);
    places.Remove(newcomer);
    EXPECT_EQ(places.Held(), 0u);
    stranger->CloseQuietly();
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
    listener.CloseQuietly();
    ::close(client);
}

TEST(ConnectionPlacesTest, AWaitingConnectionWhoseClientLeftMakesRoomQuietly) {
    CTcpSocket listener;
    sockaddr_in local{};
    ASSERT_TRUE(ListenOnLoopback(listener, local));
    auto accept = [&](int& client) {
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        auto connection = std::make_shared<CTcpSocket>();
        sockaddr_in peer{};
        EXPECT_TRUE(listener.Accept(*connection, peer));
        return connection;
    };
    int leaver = -1, stayer = -1;
    auto left = accept(leaver);
    auto stays = accept(stayer);

    // One worker, busy on a command; room for one to wait.
    CConnectionPlaces places;
    auto busy = places.Add(nullptr, "10.0.0.1", false, true);
    ASSERT_EQ(places.ClaimJobs(), 1u);
    ASSERT_EQ(places.TakeNext().place, busy);
    auto gone = places.Add(left, "10.0.0.2", false, true);
    auto alive = places.Add(stays, "10.0.0.3", false, true);
    ::close(leaver);
    auto newcomer = places.Add(nullptr, "10.0.0.4", false, true);
    CConnectionPlaces::Room room = places.MakeRoom(1, 2, newcomer);
    EXPECT_FALSE(room.refuseNewcomer);
    // It was sent away by nobody: no line about it, nothing held against its address.
    EXPECT_TRUE(room.displaced.empty());
    EXPECT_EQ(gone->state, ConnectionPlace::Displaced);
    EXPECT_EQ(alive->state, ConnectionPlace::Waiting);
    EXPECT_EQ(places.Held(), 3u);
    EXPECT_FALSE(left->IsOpen());
    ::close(stayer);
    stays->CloseQuietly();
    listener.CloseQuietly();
}

TEST(ConnectionPlacesTest, ASessionWorkingOnACommandOrLoggedInCannotBeDisplacedMidway) {
    CConnectionPlaces places;
    auto held = Fill(places, {{"10.0.0.1", Reading, false, 60s}, {"10.0.0.2"}});
    // It read a command just before the look: the look must leave it alone.
    ASSERT_TRUE(held[0]->EndRead());
    EXPECT_TRUE(places.MakeRoom(1, 4, held[1]).displaced.empty());
    ASSERT_TRUE(held[0]->BeginRead());
    ASSERT_TRUE(held[0]->LogIn());
    EXPECT_TRUE(places.MakeRoom(1, 4, held[1]).displaced.empty());
    EXPECT_TRUE(held[0]->BeginRead());
    EXPECT_TRUE(held[0]->EndRead());
}

TEST(ConnectionPlacesTest, MakingRoomWhileSessionsChangeTheirStateStaysWithinItsLists) {
    // Session threads move their sessions on while the accept loop weighs
    // them: every choice must hold whatever they change meanwhile.
    CConnectionPlaces places;
    std::vector<Held> held;
    const char* addresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
    for (int i = 0; i < 600; ++i)
        held.push_back({addresses[i % 4], Reading, false, 0ms});
    auto served = Fill(places, held);
    std::atomic<bool> done{false}, onlyNew{false};
    std::vector<std::thread> sessions;
    for (int t = 0; t < 4; ++t)
        sessions.emplace_back([&, t] {
            unsigned seed = 7u + static_cast<unsigned>(t);
            while (!done) {
                for (size_t i = static_cast<size_t>(t); i < served.size(); i += 4) {
                    ConnectionPlace& p = *served[i];
                    seed = seed * 1103515245u + 12345u;
                    const auto now = Clock::now();
                    p.handshaking = (seed >> 28 & 1) != 0;
                    if (onlyNew) {
                        // None stalled: the oldest that sent no command goes.
                        p.faults = 0;
                        p.progressed = false;
                        p.quietSince = now.time_since_epoch().count();
                        p.heldSince = p.quietSince.load();
                        continue;
                    }
                    p.faults = static_cast<int>(seed >> 30 & 1);
                    p.progressed = (seed >> 29 & 1) != 0;
                    p.quietSince =
                        (now - std::chrono::milliseconds(seed >> 8 & 0x3fff)).time_since_epoch().count();
                    p.heldSince =
                        (now - std::chrono::milliseconds(seed >> 12 & 0x7fff)).time_since_epoch().count();
                }
            }
        });
    const auto until = Clock::now() + 3s;
    for (int round = 0; Clock::now() < until; ++round) {
        auto newcomer = places.Add(nullptr, "10.0.9." + std::to_string(round % 200), false, true);
        // Spells of stalled sessions and of ones that only sent no command,
        // with room to wait and with a full waiting room.
        onlyNew = round / 50 % 2 != 0;
        places.MakeRoom(served.size(), round % 2 == 0 ? 0 : 1000, newcomer);
        places.Remove(newcomer);
        for (auto& place : served)
            if (place->state == ConnectionPlace::Displaced)
                place->state = Reading;
    }
    done = true;
    for (auto& session : sessions)
        session.join();
    EXPECT_EQ(places.Held(), served.size());
}
