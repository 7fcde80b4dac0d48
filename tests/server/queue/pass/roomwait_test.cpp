#include "server/queue/pass/roomwait.h"

#include <gtest/gtest.h>

#include <limits>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t Small = 4096;
constexpr std::uint64_t Huge = std::numeric_limits<std::uint64_t>::max() / 2;

struct Delivery {
    bool deferred;
    std::uint64_t wanted; // 0: no room wanted
};

struct Case {
    const char* name;
    std::vector<Delivery> deliveries;
    bool waits;
};

} // namespace

// A message waits for room only when each of its deferrals in the pass was
// for want of room, and goes on only once every disk it waits for has it.
TEST(RoomWaitTest, OnlyDeferralsForWantOfRoomWaitForRoom) {
    const fs::path folder = fs::temp_directory_path();
    const Case cases[] = {
        {"a deferral for room that is there now", {{true, Small}}, true},
        {"a deferral for room not there yet", {{true, Huge}}, false},
        {"two deferrals, both for room", {{true, Small}, {true, Small}}, true},
        {"one for room beside a peer's deferral", {{true, Small}, {true, 0}}, false},
        {"a delivery done beside one for room", {{false, 0}, {true, Small}}, true},
        {"no deferral at all", {{false, 0}}, false},
    };
    for (const Case& c : cases) {
        const fs::path status = folder / (std::string("roomwait-") + c.name);
        {
            CRoomWait wait(status);
            auto noter = wait.Noter();
            for (const Delivery& d : c.deliveries) {
                if (d.wanted != 0)
                    noter(folder, d.wanted);
                wait.Delivered(d.deferred);
            }
        }
        EXPECT_EQ(c.waits, RoomReturned(status)) << c.name;
        // The next pass that defers for another reason forgets the wait.
        {
            CRoomWait wait(status);
            wait.Delivered(true);
        }
        EXPECT_FALSE(RoomReturned(status)) << c.name;
    }
}
