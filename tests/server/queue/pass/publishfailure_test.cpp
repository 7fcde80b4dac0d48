// A delivered file or a failure notice that cannot be renamed into place (a
// full disk refuses the rename into a folder that must grow) keeps its
// message: the record names it until a pass or a start has put it there,
// and it arrives once.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "server/mailstore/messagefiles.h"
#include "server/queue/pass/queueprocess.h"
#include "server/queue/store/queuefiles.h"
#include "tests/server/queue/queuefixture.h"

namespace fs = std::filesystem;

namespace {

class PublishFailureTest : public QueueTest {
  protected:
    void TearDown() override {
        SetPublishFault(nullptr);
        QueueTest::TearDown();
    }
    // Every file below folder, temporaries too (not the room kept for records).
    size_t AllFiles(const fs::path& folder) {
        size_t count = 0;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec))
            count += e.is_regular_file() && !e.path().filename().string().starts_with(".reserve.") ? 1 : 0;
        return count;
    }
    // A stop and a start: what this run wrote is from an earlier run now.
    void Restart() {
        const timespec hourAgo{std::time(nullptr) - 3600, 0};
        const timespec times[2] = {hourAgo, hourAgo};
        for (const char* sub : {"status", "header", "msg"})
            for (const auto& e : fs::directory_iterator(Queue() / sub))
                ::utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
        WaitForQueueIdle(10000);
        PrepareStoresAtStartup(fs::file_time_type::clock::now());
    }
    // Queued messages other than m: the notices.
    std::vector<fs::path> Others(const StagedQueueMessage& m) {
        std::vector<fs::path> others;
        for (const auto& file : QueueFiles("status"))
            if (file != m.statusPath)
                others.push_back(file);
        return others;
    }
};

enum class RoomBack { AtThePass, AtTheStart };

class PublishFailureRoomTest : public PublishFailureTest, public ::testing::WithParamInterface<RoomBack> {
  protected:
    // The renames work again; the next pass or the next start finishes m.
    void RoomComesBack(const StagedQueueMessage& m) {
        SetPublishFault(nullptr);
        if (GetParam() == RoomBack::AtThePass)
            EXPECT_EQ(PassResult::Finished, Process(m));
        else
            Restart();
    }
};

} // namespace

TEST_P(PublishFailureRoomTest, ADeliveryNotMovedIntoPlaceArrivesOnceAcrossAStopOnAFullDisk) {
    SetPublishFault(
        [&](const fs::path& final) { return final.string().starts_with((m_folder / "store").string()); });
    auto m = Enqueue({"alice@main.com", "carol@main.com"});
    EXPECT_EQ(PassResult::Kept, Process(m));
    EXPECT_TRUE(Messages("alice").empty());
    ASSERT_TRUE(fs::exists(m.statusPath)) << "the record of the delivery is the message's only copy";
    EXPECT_NE(std::string::npos, Read(m.statusPath).find("<commit>"));
    const size_t written = AllFiles(m_folder / "store" / "alice" / "INBOX");
    EXPECT_EQ(1u, written);

    // Stopped and started while the disk is still full: nothing is removed,
    // nothing delivered again.
    Restart();
    EXPECT_TRUE(fs::exists(m.statusPath));
    EXPECT_EQ(PassResult::Kept, Process(m));
    EXPECT_EQ(written, AllFiles(m_folder / "store" / "alice" / "INBOX"));

    RoomComesBack(m);
    EXPECT_FALSE(fs::exists(m.statusPath));
    DrainQueue();
    for (const char* user : {"alice", "carol"}) {
        EXPECT_EQ(1u, Messages(user).size()) << user;
        EXPECT_EQ(1u, AllFiles(m_folder / "store" / user / "INBOX")) << user;
    }
}

TEST_P(PublishFailureRoomTest, AFailureNoticeNotMovedIntoPlaceIsSentOnceAcrossAStopOnAFullDisk) {
    auto m = Enqueue({"nobody@other.com"});
    // The notice's header and msg go into place, its status file (the
    // notice's commit point) does not.
    SetPublishFault([&](const fs::path& final) { return final.parent_path() == Queue() / "status"; });
    EXPECT_EQ(PassResult::Kept, Process(m));
    ASSERT_TRUE(fs::exists(m.statusPath)) << "the record of the notice is its only copy";
    EXPECT_TRUE(Others(m).empty());

    Restart();
    EXPECT_TRUE(fs::exists(m.statusPath));
    EXPECT_EQ(PassResult::Kept, Process(m));
    EXPECT_TRUE(Others(m).empty());

    RoomComesBack(m);
    EXPECT_FALSE(fs::exists(m.statusPath));
    // The notice's own pass (offline: it waits) is over.
    WaitForQueueIdle(10000);
    auto notices = Others(m);
    ASSERT_EQ(1u, notices.size());
    const fs::path name = notices[0].filename();
    EXPECT_NE(std::string::npos, Read(notices[0]).find("sender@far.org"));
    EXPECT_NE(std::string::npos, Read(Queue() / "msg" / name).find("nobody@other.com"));
    EXPECT_TRUE(fs::exists(Queue() / "header" / name));
    // The queue holds the notice and nothing else.
    EXPECT_EQ(1u, AllFiles(Queue() / "status"));
    EXPECT_EQ(1u, AllFiles(Queue() / "header"));
    EXPECT_EQ(1u, AllFiles(Queue() / "msg"));
}

INSTANTIATE_TEST_SUITE_P(RoomBack, PublishFailureRoomTest,
                         ::testing::Values(RoomBack::AtThePass, RoomBack::AtTheStart), [](const auto& info) {
                             return info.param == RoomBack::AtThePass ? "AtThePass" : "AtTheStart";
                         });
