// The copies of one COPY: links of the message files where the store
// allows it, copies of the data across file systems, and nothing left when
// the command does not keep them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "server/imap/copybatch.h"
#include "server/mailstore/mailboxstore.h"
#include "tests/common/tempfolder.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> Texts = {"..dotted\r\nbare\n.\r\n", "line one\r\n.\r\n"};

// The contents of the files of a folder, sorted.
std::vector<std::string> Contents(const fs::path& dir) {
    std::vector<std::string> texts;
    for (auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder on another file system than the temporary folder, when the machine has one.
struct OtherFileSystem {
    fs::path path;
    OtherFileSystem() {
        std::string pattern = "/dev/shm/zq-copy-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~OtherFileSystem() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

struct CopyBatchTest : ::testing::Test {
    TempFolder temp;
    fs::path source = temp.Path() / "INBOX";
    void SetUp() override {
        temp.Write("INBOX/1.1.1,S=14.3.S", "line one\r\n.\r\n");
        temp.Write("INBOX/1.2.1,S=19.4", "..dotted\r\nbare\n.\r\n");
    }
    // Copies both messages into folder and publishes them with names of UIDs 7 and 8.
    void CopyBoth(CCopyBatch& batch) {
        for (const char* name : {"1.1.1,S=14.3.S", "1.2.1,S=19.4"})
            ASSERT_EQ(batch.CopyFile(source / name), CCopyBatch::Result::Made);
        ASSERT_TRUE(batch.SyncData());
        std::int32_t uid = 7;
        for (size_t k = 0; k < batch.Size(); ++k, ++uid)
            ASSERT_TRUE(batch.Publish(k, [&] { return MakeCopyFileName("1.1.1,S=14", uid); }));
    }
};

} // namespace

TEST_F(CopyBatchTest, CopiesAreLinksOnOneFileSystem) {
    fs::create_directories(temp.Path() / "Trash");
    {
        CCopyBatch batch(temp.Path() / "Trash");
        CopyBoth(batch);
        ASSERT_EQ(batch.Size(), 2u);
        EXPECT_TRUE(batch.Linked(0) && batch.Linked(1));
        struct stat copy {
        }, original{};
        ASSERT_EQ(::stat(batch.Published(0).c_str(), &copy), 0);
        ASSERT_EQ(::stat((source / "1.1.1,S=14.3.S").c_str(), &original), 0);
        EXPECT_EQ(copy.st_ino, original.st_ino);
        batch.Keep();
    }
    // Kept: the published names stay, no temporary is left.
    const auto names = Names(temp.Path() / "Trash");
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names)
        EXPECT_NE(name[0], '.') << name;
    EXPECT_EQ(Contents(temp.Path() / "Trash"), Texts);
}

TEST_F(CopyBatchTest, CopiesNotKeptLeaveNothing) {
    fs::create_directories(temp.Path() / "Trash");
    {
        CCopyBatch batch(temp.Path() / "Trash");
        ASSERT_EQ(batch.CopyFile(source / "1.1.1,S=14.3.S"), CCopyBatch::Result::Made);
        ASSERT_EQ(batch.CopyFile(source / "1.2.1,S=19.4"), CCopyBatch::Result::Made);
        ASSERT_TRUE(batch.Publish(0, [] { return MakeCopyFileName("1.1.1,S=14.3.S", 1); }));
    }
    EXPECT_TRUE(Names(temp.Path() / "Trash").empty());
    EXPECT_EQ(Names(source).size(), 2u);
}

TEST_F(CopyBatchTest, AMessageNoLongerUnderItsNameIsGone) {
    fs::create_directories(temp.Path() / "Trash");
    OtherFileSystem other;
    // Renamed by another session (its flag letters) since it was listed.
    fs::rename(source / "1.1.1,S=14.3.S", source / "1.1.1,S=14.3.SF");
    for (const fs::path& folder : {temp.Path() / "Trash", other.path}) {
        if (folder.empty())
            continue;
        CCopyBatch batch(folder);
        // Across file systems the first copy turns the batch to copying data.
        ASSERT_EQ(batch.CopyFile(source / "1.2.1,S=19.4"), CCopyBatch::Result::Made);
        EXPECT_EQ(batch.CopyFile(source / "1.1.1,S=14.3.S"), CCopyBatch::Result::Gone) << folder;
        EXPECT_EQ(batch.Size(), 1u);
    }
}

TEST_F(CopyBatchTest, AcrossFileSystemsTheDataIsCopiedWithItsSizes) {
    OtherFileSystem other;
    struct stat here {
    }, there{};
    if (other.path.empty() || ::stat(temp.Path().c_str(), &here) != 0 ||
        ::stat(other.path.c_str(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system";
    {
        CCopyBatch batch(other.path);
        CopyBoth(batch);
        EXPECT_FALSE(batch.Linked(0) || batch.Linked(1));
        batch.Keep();
    }
    const auto names = Names(other.path);
    ASSERT_EQ(names.size(), 2u);
    // The served sizes counted while the data was copied are in the names.
    for (const auto& name : names)
        EXPECT_GE(ReadMessageName(name).clientSize, 0) << name;
    EXPECT_EQ(Contents(other.path), Texts);
}
