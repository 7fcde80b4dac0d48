#include "common/folders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class FoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("folders_test_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    static void Write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root;
};

// Sets or clears the immutable flag; false where the file system or the
// user's rights do not allow it.
bool SetImmutable(const fs::path& file, bool on) {
    int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

} // namespace

TEST_F(FoldersTest, EnsureDirectoryCreatesOneLevelOnly) {
    EXPECT_TRUE(EnsureDirectory(root / "a"));
    EXPECT_TRUE(fs::is_directory(root / "a"));
    Write(root / "a" / "keep", "x");
    EXPECT_TRUE(EnsureDirectory(root / "a"));
    EXPECT_EQ(Read(root / "a" / "keep"), "x");
    EXPECT_FALSE(EnsureDirectory(root / "missing" / "child"));
    EXPECT_FALSE(fs::exists(root / "missing"));
    Write(root / "file", "x");
    EXPECT_FALSE(EnsureDirectory(root / "file"));
}

TEST_F(FoldersTest, DeleteRemovesReadOnlyEntriesAndLeavesLinkTargets) {
    fs::path tree = root / "tree";
    Write(tree / "a.txt", "a");
    Write(tree / "sub" / "deep" / "b.txt", "b");
    fs::permissions(tree / "sub" / "deep" / "b.txt", fs::perms::owner_read);
    fs::permissions(tree / "sub" / "deep", fs::perms::owner_read | fs::perms::owner_exec);
    Write(root / "outside" / "precious", "p");
    fs::create_directory_symlink(root / "outside", tree / "link");

    EXPECT_TRUE(DeleteDirectoryTree(tree));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(Read(root / "outside" / "precious"), "p");
    EXPECT_FALSE(DeleteDirectoryTree(tree));
}

TEST_F(FoldersTest, DeleteGoesOnPastAFileThatCannotGo) {
    fs::path tree = root / "tree";
    Write(tree / "a.txt", "a");
    Write(tree / "stuck" / "pinned", "p");
    Write(tree / "stuck" / "other", "o");
    Write(tree / "z" / "c.txt", "c");
    if (!SetImmutable(tree / "stuck" / "pinned", true))
        GTEST_SKIP() << "cannot make a file undeletable here";

    bool ok = DeleteDirectoryTree(tree);
    SetImmutable(tree / "stuck" / "pinned", false);

    EXPECT_FALSE(ok);
    EXPECT_TRUE(fs::exists(tree / "stuck" / "pinned"));
    EXPECT_FALSE(fs::exists(tree / "stuck" / "other"));
    EXPECT_FALSE(fs::exists(tree / "a.txt"));
    EXPECT_FALSE(fs::exists(tree / "z"));
}

TEST_F(FoldersTest, CopyOverwritesAndKeepsTargetFiles) {
    fs::path source = root / "src", target = root / "dst";
    Write(source / "same.txt", "new");
    Write(source / "sub" / "inner.txt", "inner");
    Write(target / "same.txt", "old-and-longer");
    Write(target / "mine.txt", "mine");

    EXPECT_TRUE(CopyDirectoryTree(source, target));
    EXPECT_EQ(Read(target / "same.txt"), "new");
    EXPECT_EQ(Read(target / "sub" / "inner.txt"), "inner");
    EXPECT_EQ(Read(target / "mine.txt"), "mine");
    EXPECT_EQ(Read(source / "same.txt"), "new");
}

TEST_F(FoldersTest, CopyFailsWhenTargetOrSourceIsMissing) {
    Write(root / "src" / "f", "x");
    EXPECT_FALSE(CopyDirectoryTree(root / "src", root / "no" / "parent"));
    EXPECT_FALSE(CopyDirectoryTree(root / "nothing", root / "dst"));
}
