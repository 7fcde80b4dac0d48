#include "server/foundation/connplaces.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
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
};

// Records the connections in order (oldest first) with no sockets behind them.
std::vector<std::shared_ptr<ConnectionPlace>> Fill(CConnectionPlaces& places, const std::vector<Held>& held) {
    std::vector<std::shared_ptr<ConnectionPlace>> out;
    const auto now = Clock::now();
    for (const Held& h : held) {
        bool needsWorker = false;
        out.push_back(places.Add(nullptr, h.address, h.exempt, needsWorker));
        out.back()->state = h.state;
        out.back()->progressed = h.progressed;
        out.back()->quietSince = (now - h.quiet).time_since_epoch().count();
    }
    return out;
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
        std::vector<std::string> displacedLately = {};
        bool tick = false; // a periodic look: the last one waits, no newcomer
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
        {"working on a command, logged in or exempt: stays, however quiet",
         {{"10.0.0.1", Working, false, 60s},
          {"10.0.0.2", LoggedIn, false, 60s},
          {"127.0.0.1", Reading, false, 60s, true},
          {"10.0.0.9"}},
         3,
         4,
         {}},
        {"a full waiting room: the busiest address gives up its oldest waiting connection",
         {{"10.0.0.1", Reading, true, 0ms}, {"10.0.0.5"}, {"10.0.0.5"}, {"10.0.0.6"}},
         1,
         2,
         {"10.0.0.5"}},
        {"a full waiting room, one each: the quietest session without a command goes, however young",
         {{"10.0.0.1", Reading, true, 0ms}, {"10.0.0.2", Reading, false, 100ms}, {"10.0.0.5"}, {"10.0.0.6"}},
         2,
         1,
         {"10.0.0.2"}},
        {"a newcomer need not wait behind a young stranger whose address keeps coming back",
         {{"10.0.0.1", Reading, false, 100ms}, {"10.0.0.2", Reading, false, 300ms}, {"10.0.0.3"}},
         2,
         4,
         {"10.0.0.1"},
         false,
         {"10.0.0.1"}},
        {"one that keeps coming back but sent a command stays",
         {{"10.0.0.1", Reading, true, 100ms}, {"10.0.0.3"}},
         1,
         4,
         {},
         false,
         {"10.0.0.1"}},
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
        for (const std::string& address : c.displacedLately)
            places.NoteDisplaced(address, Clock::now() - 5s);
        CConnectionPlaces::Room room =
            places.MakeRoom(c.workers, c.waitingRoom, c.tick ? nullptr : held.back());
        EXPECT_EQ(room.displaced, c.displaced);
        EXPECT_EQ(room.refuseNewcomer, c.refused);
        if (!c.displaced.empty() && !c.tick) {
            EXPECT_EQ(room.givenTo, c.held.back().address);
            // When a session gave way, the worker it freed serves the newcomer first.
            bool servedWent = false;
            for (size_t i = 0; i < held.size(); ++i)
                servedWent |= c.held[i].state != Waiting && held[i]->state == ConnectionPlace::Displaced;
            if (servedWent)
                EXPECT_TRUE(held.back()->preferred);
        }
        EXPECT_EQ(places.Held(), c.held.size() - c.displaced.size());
    }
}

TEST(ConnectionPlacesTest, TheNextServedIsOfTheAddressHoldingTheFewestThenTheOldest) {
    CConnectionPlaces places;
    auto held = Fill(places, {{"10.0.0.1", Reading},
                              {"10.0.0.1"},
                              {"10.0.0.1"},
                              {"10.0.0.2", LoggedIn},
                              {"10.0.0.2"},
                              {"10.0.0.3"},
                              {"10.0.0.3"}});
    std::vector<std::shared_ptr<ConnectionPlace>> order;
    for (int i = 0; i < 4; ++i)
        order.push_back(places.TakeNext().place);
    EXPECT_EQ(order[0], held[4]); // its address's other session has logged in
    EXPECT_EQ(order[1], held[5]);
    EXPECT_EQ(order[2], held[6]);
    EXPECT_EQ(order[3], held[1]);
    EXPECT_EQ(order[3]->state, Reading);
    EXPECT_EQ(places.TakeNext().place, held[2]);
    EXPECT_EQ(places.TakeNext().place, nullptr);

    // An address whose connection was displaced lately waits behind others;
    // one a session gave way for goes first.
    CConnectionPlaces again;
    auto waiting = Fill(again, {{"10.0.0.5"}, {"10.0.0.6"}, {"10.0.0.7"}});
    again.NoteDisplaced("10.0.0.5", Clock::now());
    waiting[2]->preferred = true;
    EXPECT_EQ(again.TakeNext().place, waiting[2]);
    EXPECT_EQ(again.TakeNext().place, waiting[1]);
    EXPECT_EQ(again.TakeNext().place, waiting[0]);
}

TEST(ConnectionPlacesTest, ADisplacedConnectionIsShutDownAndCannotReadOrLogInAnyMore) {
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
    bool needsWorker = false;
    auto first = places.Add(stranger, "10.0.0.1", false, needsWorker);
    EXPECT_TRUE(needsWorker);
    ASSERT_EQ(places.TakeNext().connection, stranger);
    first->quietSince = (Clock::now() - 3s).time_since_epoch().count();
    auto newcomer = places.Add(nullptr, "10.0.0.2", false, needsWorker);
    EXPECT_TRUE(needsWorker);
    EXPECT_EQ(places.MakeRoom(1, 4, newcomer).displaced, std::vector<std::string>{"10.0.0.1"});
    // The stranger's client sees its connection end at once.
    char byte;
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
    // What it read meanwhile is not acted on, and it is too late to log in.
    EXPECT_FALSE(first->EndRead());
    EXPECT_FALSE(first->BeginRead());
    EXPECT_FALSE(first->LogIn());
    places.Remove(first);
    places.Remove(newcomer);
    EXPECT_EQ(places.Held(), 0u);
    stranger->CloseQuietly();
    listener.CloseQuietly();
    ::close(client);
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
