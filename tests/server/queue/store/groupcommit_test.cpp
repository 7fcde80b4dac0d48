#include "server/queue/store/groupcommit.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/server/queue/queuefixture.h"

using GroupCommitTest = QueueTest;

TEST_F(GroupCommitTest, WritersPublishingTogetherAllLandWhole) {
    // Many threads share the syncs; each file must end up whole under its
    // final name, with no temporary left.
    constexpr int writers = 24;
    std::filesystem::path folder = m_folder / "box";
    std::filesystem::create_directories(folder);
    std::atomic<int> published{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] {
            std::filesystem::path final = folder / ("m" + std::to_string(i));
            if (WriteNewFile(TemporaryNameFor(final), std::string(1000 + i, 'x')) &&
                PublishFiles({final}))
                ++published;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(writers, published);
    for (int i = 0; i < writers; ++i)
        EXPECT_EQ(std::string(1000 + i, 'x'), Read(folder / ("m" + std::to_string(i))));
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE('.', entry.path().filename().string()[0]) << entry.path();
}

TEST_F(GroupCommitTest, PublishingNeverReplacesAndReportsWhatFailed) {
    std::filesystem::path folder = m_folder / "box";
    std::filesystem::create_directories(folder);
    Write("box/taken", "older message");
    for (const char* name : {"one", "taken", "two"})
        ASSERT_TRUE(WriteNewFile(TemporaryNameFor(folder / name), std::string("new ") + name));
    // The other files still land; the taken name keeps its message.
    EXPECT_FALSE(PublishFiles({folder / "one", folder / "taken", folder / "two"}));
    EXPECT_EQ("new one", Read(folder / "one"));
    EXPECT_EQ("new two", Read(folder / "two"));
    EXPECT_EQ("older message", Read(folder / "taken"));
    EXPECT_TRUE(PublishFiles({}));
    // A rename the disk has no room for stops the rest: a queued copy's
    // status file never goes into place before its header and msg.
    for (const char* name : {"three", "four"})
        ASSERT_TRUE(WriteNewFile(TemporaryNameFor(folder / name), std::string("new ") + name));
    SetPublishFault([&](const std::filesystem::path& final) { return final == folder / "three"; });
    EXPECT_FALSE(PublishFiles({folder / "three", folder / "four"}));
    SetPublishFault(nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder / "four"));
    EXPECT_EQ("new four", Read(TemporaryNameFor(folder / "four")));
    EXPECT_TRUE(PublishFiles({folder / "three", folder / "four"}));
    EXPECT_EQ("new four", Read(folder / "four"));

    // A folder that is gone cannot be synced: nothing counts as durable there.
    EXPECT_FALSE(SyncShared(m_folder / "missing"));
    EXPECT_FALSE(SyncShared(std::vector<std::filesystem::path>{folder, m_folder / "missing"}));
    EXPECT_TRUE(SyncShared(std::vector<std::filesystem::path>{folder, m_folder, folder}));
}

TEST_F(GroupCommitTest, WritersOfOverlappingFoldersAllReturnEachWithItsOwnResult) {
    // Each writer waits for rounds of several folders, some shared with
    // others, some led by itself, some by another writer; a writer naming a
    // missing folder alone gets false.
    constexpr int writers = 32;
    std::vector<std::filesystem::path> folders;
    for (int i = 0; i < 4; ++i) {
        folders.push_back(m_folder / ("f" + std::to_string(i)));
        std::filesystem::create_directories(folders.back());
    }
    std::vector<int> results(writers, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] {
            std::vector<std::filesystem::path> mine{folders[i % 4], folders[(i + 1) % 4]};
            if (i % 8 == 5)
                mine.push_back(m_folder / "missing");
            for (int round = 0; round < 20; ++round) {
                bool ok = SyncShared(mine);
                if (results[i] == -1 || !ok)
                    results[i] = ok;
            }
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < writers; ++i)
        EXPECT_EQ(i % 8 == 5 ? 0 : 1, results[i]) << "writer " << i;
}
