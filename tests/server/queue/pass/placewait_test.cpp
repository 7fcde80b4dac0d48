#include "server/queue/pass/placewait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "server/queue/pass/queueprocess.h"
#include "tests/server/queue/queuefixture.h"

using PlaceWaitTest = QueueTest;

namespace {
// The status file of a message as one whose first pass waited for a scan
// long ago leaves it.
void MakeRetriedFirstPass(const std::filesystem::path& status, std::string text) {
    for (std::string field : {"createtime", "retrytime"}) {
        auto at = text.find("<" + field + ">") + field.size() + 2;
        text.replace(at, text.find("</" + field + ">") - at,
                     std::to_string(std::time(nullptr) - (field == "createtime" ? 7200 : 3600)));
    }
    std::ofstream(status, std::ios::binary | std::ios::trunc) << text;
}
} // namespace

// Retried first passes (their scans could not be made) take the scan lane
// one at a time; one that finds it taken waits for it without a worker and
// goes when it is free.
TEST_F(PlaceWaitTest, ARetriedFirstPassWaitsForTheScanLaneWithoutAWorker) {
    auto m = Enqueue({"alice@main.com"});
    MakeRetriedFirstPass(m.statusPath, Read(m.statusPath));
    auto lane = std::make_unique<CScanLane>();
    ASSERT_TRUE(lane->Held());
    EXPECT_FALSE(CScanLane().Held());
    EXPECT_EQ(PassResult::Kept, Process(m, false));
    EXPECT_TRUE(Messages("alice").empty());
    EXPECT_EQ(1u, MessagesWaitingForPlaces());
    // A new message takes no lane.
    auto fresh = Enqueue({"carol@main.com"});
    EXPECT_EQ(PassResult::Finished, Process(fresh));
    EXPECT_EQ(1u, Messages("carol").size());

    lane.reset();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Messages("alice").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(WaitForQueueIdle(10000));
    EXPECT_EQ(1u, Messages("alice").size());
    EXPECT_EQ(0u, MessagesWaitingForPlaces());
    EXPECT_TRUE(CScanLane().Held());
}
