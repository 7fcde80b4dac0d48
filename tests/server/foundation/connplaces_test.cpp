#include "server/foundation/connplaces.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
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
    // How long it has shown no progress (served ones; for one that has not
    // moved on, since its greeting or its last opening step).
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
    // It made its opening (a hello, a look at what is offered, a handshake).
    bool opened = false;
    // How long its client took to answer the last time.
    std::optional<std::chrono::milliseconds> answered = std::nullopt;
};

// Records the connections in order (oldest first) with no sockets behind
// them, as admitted with room to spare, then puts each in its state.
std::vector<std::shared_ptr<ConnectionPlace>> Fill(CConnectionPlaces& places, const std::vector<Held>& held) {
    std::vector<std::shared_ptr<ConnectionPlace>> out;
    places.SetRoom(100000, 100000);
    for (const Held& h : held) {
        CConnectionPlaces::Room room;
        out.push_back(places.Admit(nullptr, h.address, h.exempt, true, room));
        EXPECT_TRUE(out.back() && room.displaced.empty());
    }
    const auto now = Clock::now();
    for (size_t i = 0; i < held.size(); ++i) {
        const Held& h = held[i];
        ConnectionPlace& p = *out[i];
        p.state = h.state;
        p.progressed = h.progressed;
        p.faults = h.faults;
        p.quietSince = (now - h.quiet).time_since_epoch().count();
        p.served = now - h.served;
        p.heldSince = (now - h.held.value_or(h.served)).time_since_epoch().count();
        p.bulk = h.bulk;
        p.paidUntil = (now - h.behind.value_or(h.quiet)).time_since_epoch().count();
        p.handshaking = h.handshaking;
        p.opened = h.opened;
        p.answered = h.answered ? Clock::duration(*h.answered).count() : -1;
    }
    return out;
}

// A newcomer without a socket behind it: its place, or null when refused.
std::shared_ptr<ConnectionPlace> Arrive(CConnectionPlaces& places, const std::string& address,
                                        CConnectionPlaces::Room& room, bool bounded = true) {
    return places.Admit(nullptr, address, false, bounded, room);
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
        {"a full waiting room: a waiting connection of an address sent away lately goes, not one of an "
         "address "
         "that holds many",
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
         {"10.0.0.4"},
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
        {"a full waiting room: what an address lately achieved is no cover: a waiting connection of it that "
         "keeps coming back goes",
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
        {"a full waiting room and no one sent away lately: an idle session goes for the newcomer, whatever "
         "its address achieved",
         {{"10.0.0.2", Reading, false, 1500ms, false, 0, 3s},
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
         {"10.0.0.2"},
         false,
         {},
         false,
         {},
         {"10.0.0.2", "10.0.0.5"}},
        {"a full waiting room: an achieved address's session that sent no command goes, not its working ones",
         {{"10.0.0.2", Reading, false, 1500ms, false, 0, 3s},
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
         {{"10.0.0.1", Reading, false, 1500ms, false, 0, 1500ms},
          {"10.0.0.2", Reading, false, 1500ms, false, 0, 3s},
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
        {"a full waiting room: one greeted long ago that opened (a hello) 300 ms ago is within the round "
         "trip after it, the newcomer is refused",
         {{"10.0.0.1", Reading, true, 0ms},
          {"10.0.0.2", Reading, false, 300ms, false, 0, 3s},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         2,
         1,
         {},
         true},
        {"a full waiting room: one that answered its opening within 20 ms is past its round trip 300 ms "
         "after it, the newcomer takes its place",
         {{"10.0.0.1", Reading, true, 0ms},
          {"10.0.0.2", Reading, false, 300ms, false, 0, 3s, std::nullopt, false, std::nullopt, false, true,
           20ms},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         2,
         1,
         {"10.0.0.2"}},
        {"a full waiting room: one whose client took 300 ms to answer is within its round trip 300 ms after "
         "its opening, and one that answered at once within the least round trip, the newcomer is refused",
         {{"10.0.0.1", Reading, false, 300ms, false, 0, 3s, std::nullopt, false, std::nullopt, false, true,
           300ms},
          {"10.0.0.2", Reading, false, 50ms, false, 0, 3s, std::nullopt, false, std::nullopt, false, true,
           1ms},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         2,
         1,
         {},
         true},
        {"a full waiting room: of the sessions past their round trip, the one longest without a step goes, "
         "however recently it was greeted",
         {{"10.0.0.1", Reading, false, 1200ms, false, 0, 9s, std::nullopt, false, std::nullopt, false, true},
          {"10.0.0.2", Reading, false, 1500ms, false, 0, 1500ms},
          {"10.0.0.5"},
          {"10.0.0.6"}},
         2,
         1,
         {"10.0.0.2"}},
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
        std::vector<Held> before = c.held;
        if (!c.tick)
            before.pop_back();
        auto held = Fill(places, before);
        for (const std::string& address : c.keepComingBack)
            KeepsComingBack(places, address);
        for (const std::string& address : c.sentAwayOnce)
            places.NoteDisplaced(address, Clock::now() - 1s);
        for (const std::string& address : c.achieved)
            places.NoteAchieved(address, Clock::now() - 1min);
        places.SetRoom(c.workers, c.waitingRoom);
        CConnectionPlaces::Room room;
        std::shared_ptr<ConnectionPlace> newcomer;
        if (c.tick)
            room = places.Look();
        else
            newcomer = Arrive(places, c.held.back().address, room);
        EXPECT_EQ(room.displaced, c.displaced);
        EXPECT_EQ(!c.tick && !newcomer, c.refused);
        // The log names who is served next: the first in line.
        if (!c.displaced.empty() && !c.tick) {
            auto next = places.TakeNext().place;
            ASSERT_TRUE(next);
            EXPECT_EQ(room.givenTo, next->address);
        }
        EXPECT_EQ(places.Held(), c.held.size() - c.displaced.size() - (c.refused ? 1 : 0));
    }
}

TEST(ConnectionPlacesTest, TheWaitingAreServedInArrivalOrderThoseOfAddressesSentAwayLast) {
    // However many each address holds.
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
    // away, and one sent away again and again after it; a sending server's
    // many connections are served in their turn.
    CConnectionPlaces again;
    std::vector<Held> sender(12, Held{"10.0.0.9"});
    auto waiting = Fill(again, {{"10.0.0.5"}, {"10.0.0.6"}});
    auto many = Fill(again, sender);
    auto last = Fill(again, {{"10.0.0.7"}, {"10.0.0.8"}});
    again.NoteDisplaced("10.0.0.5", Clock::now());
    KeepsComingBack(again, "10.0.0.6");
    for (const auto& place : many)
        EXPECT_EQ(again.TakeNext().place, place);
    EXPECT_EQ(again.TakeNext().place, last[0]);
    EXPECT_EQ(again.TakeNext().place, last[1]);
    EXPECT_EQ(again.TakeNext().place, waiting[0]);
    EXPECT_EQ(again.TakeNext().place, waiting[1]);
    // Sent away often long ago, it is served before one sent away now.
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
    CConnectionPlaces::Room room;
    auto unbounded = Arrive(places, "10.0.0.1", room, false);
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
    places.SetRoom(4, 8);
    EXPECT_TRUE(places.Look().displaced.empty());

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
    places.SetRoom(8, 8);
    auto next = Arrive(places, "10.0.0.1", room);
    EXPECT_EQ(places.ClaimJobs(), 0u);
    ASSERT_TRUE(held[3]->BeginRead());
    held[3]->quietSince = (Clock::now() - 3s).time_since_epoch().count();
    EXPECT_EQ(places.Look().displaced, std::vector<std::string>{"10.0.0.1"});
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
    listener.Listen(64);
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
    places.SetRoom(1, 4);
    CConnectionPlaces::Room room;
    auto first = places.Admit(stranger, "10.0.0.1", false, true, room);
    EXPECT_EQ(places.ClaimJobs(), 1u);
    ASSERT_EQ(places.TakeNext().connection, stranger);
    // Greeted, it waits for its client.
    ASSERT_TRUE(first->BeginRead());
    first->quietSince = (Clock::now() - 3s).time_since_epoch().count();
    auto newcomer = Arrive(places, "10.0.0.2", room);
    EXPECT_EQ(room.displaced, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(room.givenTo, "10.0.0.2");
    EXPECT_EQ(places.ClaimJobs(), 1u);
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
    places.SetRoom(1, 2);
    CConnectionPlaces::Room room;
    auto busy = Arrive(places, "10.0.0.1", room);
    ASSERT_EQ(places.ClaimJobs(), 1u);
    ASSERT_EQ(places.TakeNext().place, busy);
    auto gone = places.Admit(left, "10.0.0.2", false, true, room);
    auto alive = places.Admit(stays, "10.0.0.3", false, true, room);
    ::close(leaver);
    auto newcomer = Arrive(places, "10.0.0.4", room);
    EXPECT_TRUE(newcomer);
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
    auto held = Fill(places, {{"10.0.0.1", Reading, false, 60s}});
    places.SetRoom(1, 4);
    // It read a command just before the look: the look must leave it alone.
    ASSERT_TRUE(held[0]->EndRead());
    CConnectionPlaces::Room room;
    ASSERT_TRUE(Arrive(places, "10.0.0.2", room));
    EXPECT_TRUE(room.displaced.empty());
    ASSERT_TRUE(held[0]->BeginRead());
    ASSERT_TRUE(held[0]->LogIn());
    ASSERT_TRUE(Arrive(places, "10.0.0.3", room));
    EXPECT_TRUE(room.displaced.empty());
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
        // Spells of stalled sessions and of ones that only sent no command,
        // with room to wait and with a full waiting room.
        onlyNew = round / 50 % 2 != 0;
        places.SetRoom(served.size(), round % 2 == 0 ? 0 : 1000);
        CConnectionPlaces::Room room;
        if (auto newcomer = Arrive(places, "10.0.9." + std::to_string(round % 200), room))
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

// Ten addresses that each logged in or had a message accepted hold every
// place with sessions that send nothing and fill the waiting room: what they
// achieved keeps none of it from a right user that comes.
TEST(ConnectionPlacesTest, WhatAnAddressAchievedIsNoCoverForARightUserThatWaits) {
    struct Case {
        const char* what;
        size_t each;  // connections of each address
        size_t bound; // per address before login (0: none)
    } cases[] = {
        {"at their share", 10, 10},
        {"beyond their share", 11, 10},
        {"beyond their share, no bound", 11, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool sentAway : {false, true}) {
            SCOPED_TRACE(sentAway ? "their sessions were sent away before" : "never sent away");
            CConnectionPlaces places;
            places.SetPerAddressBound(c.bound);
            std::vector<Held> held;
            std::vector<std::string> addresses;
            for (int a = 1; a <= 10; ++a)
                addresses.push_back("10.0.1." + std::to_string(a));
            // One served each, idle past its first round trip; the rest wait.
            for (const auto& address : addresses)
                held.push_back({address.c_str(), Reading, false, 1500ms, false, 0, 1500ms});
            for (size_t i = 1; i < c.each; ++i)
                for (const auto& address : addresses)
                    held.push_back({address.c_str()});
            Fill(places, held);
            for (const auto& address : addresses) {
                places.NoteAchieved(address, Clock::now() - 1min);
                if (sentAway)
                    places.NoteDisplaced(address, Clock::now() - 5s);
            }
            // Full: every place taken, and the waiting room.
            places.SetRoom(10, held.size() - 10);
            CConnectionPlaces::Room room;
            auto user = Arrive(places, "10.0.2.1", room);
            ASSERT_TRUE(user);
            ASSERT_EQ(room.displaced.size(), 1u);
            EXPECT_EQ(room.displaced[0].rfind("10.0.1.", 0), 0u);
            // Never sent away itself, it is served before them; else it
            // waits its turn behind those that came before it.
            auto next = places.TakeNext().place;
            ASSERT_TRUE(next);
            EXPECT_EQ(room.givenTo, next->address);
            if (sentAway)
                EXPECT_EQ(next, user);
            else
                EXPECT_EQ(next->address.rfind("10.0.1.", 0), 0u);
        }
    }
}

// A sending server's connections beyond its bound wait for its own places
// while its sessions get somewhere, whoever else comes.
TEST(ConnectionPlacesTest, ASendingServersConnectionsBeyondItsBoundWaitWhileItProgresses) {
    const std::string sender = "10.0.0.9";
    struct Case {
        const char* what;
        std::string newcomer;
        bool sentAwayOnce; // the newcomer's address, as each waiting stranger's
        bool refused;
    } cases[] = {
        {"its own next connection: a stranger's wait goes, not its own", sender, false, false},
        {"a new stranger: a stranger sent away before gives up its wait", "10.0.0.6", false, false},
        {"a stranger sent away as often as the others: refused", "10.0.0.7", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CConnectionPlaces places;
        places.SetPerAddressBound(10);
        std::vector<Held> held(10, Held{sender.c_str(), Reading, true, 300ms, false, 0, 5s});
        std::vector<Held> waiting(10, Held{sender.c_str()});
        for (const char* stranger : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"})
            waiting.push_back({stranger});
        auto served = Fill(places, held);
        auto own = Fill(places, waiting);
        for (const char* stranger : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"})
            places.NoteDisplaced(stranger, Clock::now() - 1s);
        if (c.sentAwayOnce)
            places.NoteDisplaced(c.newcomer, Clock::now() - 1s);
        places.SetRoom(10, waiting.size());
        for (int look = 0; look < 2; ++look) {
            // Nothing of its own goes, on a look or for a newcomer.
            EXPECT_TRUE(places.Look().displaced.empty());
            CConnectionPlaces::Room room;
            auto newcomer = Arrive(places, c.newcomer, room);
            EXPECT_EQ(!newcomer, c.refused);
            for (const auto& address : room.displaced)
                EXPECT_NE(address, sender);
            for (size_t i = 0; i < 10; ++i) {
                EXPECT_EQ(served[i]->state, Reading);
                EXPECT_EQ(own[i]->state, Waiting);
            }
            if (newcomer)
                places.Remove(newcomer);
        }
        // Its sessions' logins or ends let its waiting ones in.
        ASSERT_TRUE(places.LogIn(served[0]));
        EXPECT_EQ(places.TakeNext().place, own[0]);
    }
}

// A client refused at once that tries again from its address a moment
// later is not put behind strangers for it: only sessions sent away count
// against an address, and half for an address that comes back at once after
// a refusal, as a flood does.
TEST(ConnectionPlacesTest, ARefusalCountsNothingAgainstAnAddressThatWaitsBeforeItTriesAgain) {
    CConnectionPlaces places;
    // One place, held by a stranger in its first round trip; one may wait.
    auto held = Fill(places, {{"10.0.0.1", Reading, false, 100ms, false, 0, 100ms}, {"10.0.0.2"}});
    places.SetRoom(1, 1);
    CConnectionPlaces::Room room;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(Arrive(places, "10.0.0.9", room));
        EXPECT_TRUE(room.displaced.empty());
        std::this_thread::sleep_for(CConnectionPlaces::ComesBackAtOnce);
    }
    EXPECT_EQ(places.Held(), 2u);
    // The stranger that waits was sent away once before; the right user never was.
    places.NoteDisplaced("10.0.0.2", Clock::now() - 1s);
    // The place's holder is still in its first round trip.
    held[0]->served = Clock::now();
    held[0]->quietSince = held[0]->served.time_since_epoch().count();
    auto user = Arrive(places, "10.0.0.9", room);
    ASSERT_TRUE(user);
    EXPECT_EQ(room.displaced, std::vector<std::string>{"10.0.0.2"});
    EXPECT_EQ(held[1]->state, ConnectionPlace::Displaced);
    EXPECT_EQ(places.TakeNext().place, user);
    // Nor does a wait given up: the stranger still counts as sent away
    // once, less than one sent away once after it.
    auto again = Arrive(places, "10.0.0.2", room);
    ASSERT_TRUE(again);
    places.NoteDisplaced("10.0.0.4", Clock::now() - 1s);
    EXPECT_FALSE(Arrive(places, "10.0.0.4", room));

    // One that comes back at once, again and again, does count: once it
    // waits, a client new to the service may take its turn.
    places.Remove(again);
    // The place's holder is still in its first round trip.
    held[0]->served = Clock::now();
    held[0]->quietSince = held[0]->served.time_since_epoch().count();
    auto waits = Arrive(places, "10.0.0.3", room);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(Arrive(places, "10.0.0.5", room));
    places.Remove(waits);
    auto flooder = Arrive(places, "10.0.0.5", room);
    ASSERT_TRUE(flooder);
    ASSERT_TRUE(Arrive(places, "10.0.0.6", room));
    EXPECT_EQ(room.displaced, std::vector<std::string>{"10.0.0.5"});
    EXPECT_EQ(flooder->state, ConnectionPlace::Displaced);
}

// A person that pauses after its opening (typing a password) may be sent
// away for a newcomer, but its next try is a newcomer like any other; an
// address whose sessions keep opening and falling silent counts from the
// second time on.
TEST(ConnectionPlacesTest, SentAwayAfterItsOpeningCountsNothingTheFirstTimeInAMinute) {
    CConnectionPlaces places;
    const Held opened{"10.0.0.1", Reading,      false, 1500ms,       false, 0,
                      5s,         std::nullopt, false, std::nullopt, false, true};
    // One place, held past its round trip by a session that only opened; one may wait.
    auto first = Fill(places, {opened, {"10.0.0.9"}});
    places.SetRoom(1, 1);
    CConnectionPlaces::Room room;
    auto three = Arrive(places, "10.0.0.3", room);
    ASSERT_TRUE(three);
    EXPECT_EQ(room.displaced, std::vector<std::string>{"10.0.0.1"});
    places.Remove(first[0]);
    // The place goes to the first in line and the newcomer waits its turn;
    // the next try waits in its turn too, before a later newcomer.
    auto retry = Fill(places, {{"10.0.0.1"}, {"10.0.0.5"}});
    for (const auto& next : {first[1], three, retry[0], retry[1]})
        EXPECT_EQ(places.TakeNext().place, next);
    // Sent away after its opening again within the minute, it counts.
    retry[0]->state = Reading;
    retry[0]->opened = true;
    retry[0]->quietSince = (Clock::now() - 1500ms).time_since_epoch().count();
    places.SetRoom(4, 1);
    auto six = Arrive(places, "10.0.0.6", room);
    auto seven = Arrive(places, "10.0.0.7", room);
    ASSERT_TRUE(six && seven);
    EXPECT_EQ(room.displaced, std::vector<std::string>{"10.0.0.1"});
    places.Remove(retry[0]);
    auto again = Fill(places, {{"10.0.0.1"}, {"10.0.0.8"}});
    for (const auto& next : {six, seven, again[1], again[0]})
        EXPECT_EQ(places.TakeNext().place, next);
}

// Workers take, serve and end connections while the accept thread admits
// newcomers to a full service and looks for who must give way: a
// connection is handed to one worker at most, only once admitted, and
// nobody closes it but its owner.
TEST(ConnectionPlacesTest, EachConnectionHasOneOwnerWhileTheAcceptThreadAndWorkersRace) {
    auto Address = [](int n) { return "10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250); };
    // Connected, as a waiting connection whose client left is closed quietly.
    CTcpSocket listener;
    sockaddr_in local{};
    ASSERT_TRUE(ListenOnLoopback(listener, local));
    std::vector<int> clients;
    CConnectionPlaces places;
    constexpr size_t Workers = 4;
    places.SetPerAddressBound(2);
    places.SetRoom(Workers, 3);
    std::mutex lock;
    // Every connection made stays alive, so that no address is reused.
    std::vector<std::shared_ptr<CTcpSocket>> made;
    std::set<const CTcpSocket*> handedOut;
    std::atomic<int> faults{0}, served{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < Workers; ++w)
        workers.emplace_back([&, w] {
            unsigned seed = 11u + w;
            while (!done) {
                CConnectionPlaces::Next next = places.TakeNext();
                if (!next.place) {
                    std::this_thread::yield();
                    continue;
                }
                ++served;
                {
                    std::lock_guard hold(lock);
                    if (!next.connection || !handedOut.insert(next.connection.get()).second)
                        ++faults;
                }
                seed = seed * 1103515245u + 12345u;
                if ((seed >> 28 & 3) == 0) {
                    places.LogIn(next.place);
                } else if (next.place->BeginRead() && (seed >> 28 & 3) == 1) {
                    // Stalled: it may be sent away.
                    next.place->quietSince = (Clock::now() - 3s).time_since_epoch().count();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500 + (seed >> 20 & 0x7ff)));
                next.place->EndRead();
                if (!next.connection->IsOpen())
                    ++faults;
                next.connection->CloseQuietly();
                places.Remove(next.place);
            }
        });
    int admitted = 0, refused = 0;
    const auto until = Clock::now() + 2s;
    for (int i = 0; Clock::now() < until && i < 6000; ++i) {
        clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
        ASSERT_EQ(::connect(clients.back(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        auto connection = std::make_shared<CTcpSocket>();
        sockaddr_in peer{};
        ASSERT_TRUE(listener.Accept(*connection, peer));
        {
            std::lock_guard hold(lock);
            made.push_back(connection);
        }
        CConnectionPlaces::Room room;
        if (places.Admit(connection, Address(i % 1000), false, true, room)) {
            ++admitted;
        } else {
            ++refused;
            std::lock_guard hold(lock);
            if (handedOut.contains(connection.get()))
                ++faults;
            connection->CloseQuietly();
        }
        if (i % 8 == 0)
            places.Look();
    }
    done = true;
    for (auto& worker : workers)
        worker.join();
    places.CloseWaiting();
    EXPECT_EQ(faults, 0);
    EXPECT_GT(admitted, 0);
    EXPECT_GT(refused, 0) << admitted << " admitted, " << served << " served";
    EXPECT_GT(served, 0);
    EXPECT_EQ(places.Held(), 0u);
    for (const auto& connection : made)
        EXPECT_FALSE(connection->IsOpen());
    for (int client : clients)
        ::close(client);
    listener.CloseQuietly();
}
