#include "server/queue/delivery/hostlimit.h"
#include "server/queue/delivery/smtpclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/server/queue/silentpeer.h"

using namespace std::chrono_literals;

namespace {
// What the places told the queue: each place and whether all its waiters come.
struct Told {
    std::mutex lock;
    std::vector<std::pair<std::string, bool>> places;
    Told() {
        SetHostPlaceFreed([this](const std::string& place, bool all) {
            std::lock_guard guard(lock);
            places.emplace_back(place, all);
        });
    }
    ~Told() { SetHostPlaceFreed({}); }
    bool Has(const std::string& place, bool all) {
        std::lock_guard guard(lock);
        for (const auto& p : places)
            if (p.first == place && p.second == all)
                return true;
        return false;
    }
};

} // namespace

TEST(HostLimit, ABusyHostSaysWhichPlaceToWaitForAndNeverBlocks) {
    Told told;
    SetRemoteTalkLimit(24);
    SetHostConnectionLimit(2);
    auto first = std::make_unique<CHostConnection>("mx.example", 25);
    auto second = std::make_unique<CHostConnection>("mx.example", 25);
    EXPECT_EQ(HostPlace::Taken, first->State());
    EXPECT_EQ(HostPlace::Taken, second->State());
    EXPECT_EQ(OpenHostConnections("mx.example", 25), 2u);
    EXPECT_FALSE(HostPlaceFree("mx.example:25"));

    // The same host in another case is busy; another port is another host.
    {
        CHostConnection third("MX.Example", 25);
        EXPECT_EQ(HostPlace::Busy, third.State());
        EXPECT_EQ("mx.example:25", third.Place());
        CHostConnection otherPort("mx.example", 26);
        EXPECT_EQ(HostPlace::Taken, otherPort.State());
    }
    EXPECT_EQ(OpenHostConnections("mx.example", 25), 2u);
    first.reset();
    EXPECT_TRUE(told.Has("mx.example:25", false));
    EXPECT_TRUE(HostPlaceFree("mx.example:25"));
    second.reset();
    EXPECT_EQ(OpenHostConnections("mx.example", 25), 0u);

    // 0 takes the default; the setting is capped.
    SetHostConnectionLimit(0);
    EXPECT_EQ(HostConnectionLimit(), 20u);
    SetHostConnectionLimit(5000);
    EXPECT_EQ(HostConnectionLimit(), 100u);
    SetHostConnectionLimit(0);
}

TEST(HostLimit, AHostGetsMorePlacesAsItTakesMailAndTheTalksTheirShare) {
    Told told;
    SetRemoteTalkLimit(24);
    SetHostConnectionLimit(5);
    std::vector<std::unique_ptr<CHostConnection>> held;
    for (size_t i = 0; i < FirstHostPlaces; ++i)
        held.push_back(std::make_unique<CHostConnection>("new.example", 25));
    EXPECT_EQ(HostPlace::Busy, CHostConnection("new.example", 25).State());
    // Each message it takes opens one more place, up to the limit.
    held.front()->Delivered();
    EXPECT_TRUE(told.Has("new.example:25", false));
    held.push_back(std::make_unique<CHostConnection>("new.example", 25));
    EXPECT_EQ(HostPlace::Taken, held.back()->State());
    for (int i = 0; i < 5; ++i)
        held.front()->Delivered();
    while (held.size() < 5)
        held.push_back(std::make_unique<CHostConnection>("new.example", 25));
    EXPECT_EQ(HostPlace::Taken, held.back()->State());
    EXPECT_EQ(HostPlace::Busy, CHostConnection("new.example", 25).State());

    // All remote talks together have their share: then any other host waits too.
    SetRemoteTalkLimit(5);
    CHostConnection other("other.example", 25);
    EXPECT_EQ(HostPlace::Busy, other.State());
    EXPECT_EQ(RemoteTalkPlace, other.Place());
    EXPECT_FALSE(HostPlaceFree(RemoteTalkPlace));
    held.pop_back();
    EXPECT_TRUE(told.Has(RemoteTalkPlace, false));
    EXPECT_TRUE(HostPlaceFree(RemoteTalkPlace));
    held.clear();
    // A quiet host starts again from its first places.
    EXPECT_EQ(OpenHostConnections("new.example", 25), 0u);
    for (size_t i = 0; i < FirstHostPlaces; ++i)
        held.push_back(std::make_unique<CHostConnection>("new.example", 25));
    EXPECT_EQ(HostPlace::Busy, CHostConnection("new.example", 25).State());
    held.clear();
    SetRemoteTalkLimit(24);
    SetHostConnectionLimit(0);
}

TEST(HostLimit, AHostThatDidNotAnswerIsDeadForAWhileWithItsReason) {
    Told told;
    SetHostDeadTime(60s);
    {
        CHostConnection place("dead.example", 25);
        ASSERT_EQ(HostPlace::Taken, place.State());
        place.NoAnswer("receive host response failed");
    }
    // Every waiter comes at once, and is deferred without a connection.
    EXPECT_TRUE(told.Has("dead.example:25", true));
    EXPECT_TRUE(HostPlaceFree("dead.example:25"));
    CHostConnection again("dead.example", 25);
    EXPECT_EQ(HostPlace::Dead, again.State());
    EXPECT_EQ("receive host response failed", again.DeadReason());
    EXPECT_EQ(OpenHostConnections("dead.example", 25), 0u);
    // Its time over, it is tried again.
    SetHostDeadTime(0s);
    {
        CHostConnection place("dead.example", 25);
        place.NoAnswer("receive host response failed");
    }
    EXPECT_EQ(HostPlace::Taken, CHostConnection("dead.example", 25).State());
    SetHostDeadTime(600s);
}

TEST(HostLimit, AStopCutsATalkAndHandsOutNoPlace) {
    SilentPeer silent;
    ASSERT_GT(silent.port, 0);
    // A connection held open as if the message had gone whole.
    int sent = 0;
    std::atomic<bool> ended{false};
    auto started = std::chrono::steady_clock::now();
    std::thread delivery([&] {
        CHostConnection place("127.0.0.1", silent.port, "session");
        ASSERT_EQ(HostPlace::Taken, place.State());
        CSmtpClient& client = place.Client();
        client.timeout = 60;
        client.host = "127.0.0.1";
        client.port = silent.port;
        client.heloName = "me.example";
        client.sender = "a@here.example";
        client.SetRecipients("b@there.example");
        client.message = "Subject: hi\r\n\r\nbody\r\n";
        sent = client.Send();
        ended = true;
    });
    // Asked again until it ends: the first may come before the connection is made.
    while (!ended && std::chrono::steady_clock::now() - started < 30s) {
        InterruptHostConnections(false);
        std::this_thread::sleep_for(50ms);
    }
    delivery.join();
    EXPECT_EQ(sent, -1); // a deferral, tried again later
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    // After a stop no place is handed out.
    CloseHostPlaces();
    EXPECT_EQ(HostPlace::Busy, CHostConnection("mx.example", 25).State());
    OpenHostPlaces();
    EXPECT_EQ(HostPlace::Taken, CHostConnection("mx.example", 25).State());
}
