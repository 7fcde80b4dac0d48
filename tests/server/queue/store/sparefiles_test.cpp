#include "server/queue/store/sparefiles.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "tests/server/queue/queuefixture.h"

namespace fs = std::filesystem;

namespace {
ino_t Inode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool WriteText(const fs::path& path, const std::string& text, bool exclusive = true) {
    int fd = OpenNewFile(path, exclusive);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}
} // namespace

using SpareFilesTest = QueueTest;

TEST_F(SpareFilesTest, ARemovedFileIsEmptiedAndTakenByTheNextNewFileOfItsFolder) {
    fs::path folder = m_folder / "box", other = m_folder / "other";
    fs::create_directories(folder);
    fs::create_directories(other);
    ASSERT_TRUE(WriteText(folder / "old", "a message that was delivered"));
    ino_t inode = Inode(folder / "old");
    RemoveFile(folder / "old");
    ASSERT_EQ(1u, Names(folder).size());
    EXPECT_TRUE(IsSpareName(Names(folder)[0])) << Names(folder)[0];
    EXPECT_EQ(0u, fs::file_size(folder / Names(folder)[0]));

    // Another folder never gets it; its own folder's next new file does.
    ASSERT_TRUE(WriteText(other / "elsewhere", "x"));
    EXPECT_NE(inode, Inode(other / "elsewhere"));
    ASSERT_TRUE(WriteText(folder / "new", "short"));
    EXPECT_EQ(inode, Inode(folder / "new"));
    EXPECT_EQ("short", Read(folder / "new"));
    EXPECT_EQ(std::vector<std::string>{"new"}, Names(folder));
}

TEST_F(SpareFilesTest, AnExclusiveOpenNeverReplacesAndAMissingSpareIsPassedOver) {
    fs::path folder = m_folder / "box";
    fs::create_directories(folder);
    ASSERT_TRUE(WriteText(folder / "taken", "kept"));
    ASSERT_TRUE(WriteText(folder / "gone", "x"));
    RemoveFile(folder / "gone");
    errno = 0;
    EXPECT_EQ(-1, OpenNewFile(folder / "taken", true));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("kept", Read(folder / "taken"));
    // Not exclusive: the file is replaced, as O_TRUNC would empty it.
    ASSERT_TRUE(WriteText(folder / "taken", "new", false));
    EXPECT_EQ("new", Read(folder / "taken"));

    // A spare someone else removed: the next new file is made afresh.
    ASSERT_TRUE(WriteText(folder / "a", "x"));
    RemoveFile(folder / "a");
    for (const auto& name : Names(folder))
        if (IsSpareName(name))
            fs::remove(folder / name);
    ASSERT_TRUE(WriteText(folder / "b", "fresh"));
    EXPECT_EQ("fresh", Read(folder / "b"));
    EXPECT_EQ((std::vector<std::string>{"b", "taken"}), Names(folder));
}

TEST_F(SpareFilesTest, AReplacedFileBecomesASpareOnlyWhenTheRenameHappened) {
    fs::path folder = m_folder / "box";
    fs::create_directories(folder);
    ASSERT_TRUE(WriteText(folder / "record", "old record"));
    ASSERT_TRUE(WriteText(folder / ".record.tmp", "new record"));
    fs::path spare = LinkSpare(folder / "record");
    ASSERT_FALSE(spare.empty());
    ASSERT_EQ(0, ::rename((folder / ".record.tmp").c_str(), (folder / "record").c_str()));
    KeepSpare(spare, true);
    EXPECT_EQ("new record", Read(folder / "record"));
    EXPECT_EQ(0u, fs::file_size(spare));

    // The rename failed: the spare is a name of the record in place, which
    // keeps its text; the name goes.
    fs::path second = LinkSpare(folder / "record");
    ASSERT_FALSE(second.empty());
    KeepSpare(second, false);
    EXPECT_EQ("new record", Read(folder / "record"));
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(SpareFilesTest, AFolderKeepsAtMostMaxSparesAndStartUpRemovesThoseOfAnEarlierRun) {
    fs::path status = Queue() / "status";
    for (size_t i = 0; i < MaxSpares + 5; ++i) {
        fs::path file = status / ("m" + std::to_string(i));
        ASSERT_TRUE(WriteText(file, "x"));
    }
    for (size_t i = 0; i < MaxSpares + 5; ++i)
        RemoveFile(status / ("m" + std::to_string(i)));
    EXPECT_EQ(MaxSpares, Names(status).size());

    // Left by a process that is gone: removed like any other temporary.
    timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const auto& name : Names(status))
        ASSERT_EQ(0, ::utimes((status / name).c_str(), past));
    RecoverQueueStatusFlags(Queue());
    EXPECT_TRUE(Names(status).empty());
}
