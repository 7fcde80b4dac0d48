#include "platform/namedmutex.h"
#include "platform/windowclass.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {
class NamedMutexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZQ_LOCK_DIR"))
            ::setenv("ZQ_LOCK_DIR", (std::filesystem::temp_directory_path() / "zq-test-locks").c_str(), 1);
        m_name = "ZanthQuorvelServer_mutex-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    std::string m_name;
};

// Runs fn in a child process; returns its exit code.
template <typename Fn> int RunChild(Fn fn) {
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(fn());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildCanLock(const std::string& name) {
    return RunChild([&] {
               CNamedMutex other(name);
               return other.TryLock() ? 0 : 1;
           }) == 0;
}
} // namespace

TEST_F(NamedMutexTest, ExcludesOtherProcessesUntilUnlocked) {
    CNamedMutex mutex(m_name);
    ASSERT_TRUE(mutex.Lock());
    EXPECT_FALSE(ChildCanLock(m_name));
    mutex.Unlock();
    EXPECT_TRUE(ChildCanLock(m_name));
    EXPECT_TRUE(std::filesystem::exists(GetLockFolder() / m_name));
}

TEST_F(NamedMutexTest, ForkedChildLocksAgainstItsParentWithTheInheritedObject) {
    CNamedMutex mutex(m_name);
    ASSERT_TRUE(mutex.Lock());
    // The child's copy of the object must not ride on the parent's flock.
    int code = RunChild([&] { return mutex.TryLock() ? 0 : 1; });
    EXPECT_EQ(code, 1);
    mutex.Unlock();
}

TEST_F(NamedMutexTest, HolderThatDiesLeavesTheMutexToTheNextWaiter) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        CNamedMutex held(m_name);
        held.Lock();
        char c = 'x';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    CNamedMutex mutex(m_name);
    EXPECT_FALSE(mutex.TryLock());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(mutex.Lock());
    mutex.Unlock();
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(NamedMutexTest, LockFolderIsCreatedWhenMissing) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-lockdir-" + std::to_string(::getpid())) / "nested";
    std::filesystem::remove_all(folder.parent_path());
    std::string saved = std::getenv("ZQ_LOCK_DIR");
    ::setenv("ZQ_LOCK_DIR", folder.c_str(), 1);
    {
        CNamedMutex mutex("ZanthQuorvelServer_x.cfg");
        EXPECT_TRUE(mutex.Lock());
        mutex.Unlock();
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "ZanthQuorvelServer_x.cfg"));
    ::setenv("ZQ_LOCK_DIR", saved.c_str(), 1);
    std::filesystem::remove_all(folder.parent_path());
}

// The server's locks are its user's alone: another local user can neither
// open them (and hold them, freezing the server) nor plant files of his own
// in the folder. His own programs lock in a folder of their own, and still
// find the server's pid file.
TEST_F(NamedMutexTest, LockFolderMadeByRootIsRootsAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-root-locks-" + std::to_string(::getpid()));
    std::filesystem::path others = folder.string() + "-65534";
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(others);
    std::string saved = std::getenv("ZQ_LOCK_DIR");
    ::setenv("ZQ_LOCK_DIR", folder.c_str(), 1);
    mode_t oldMask = ::umask(077); // the server's own mask
    CNamedMutex rootLock("ZanthQuorvelServer_domain.cfg");
    ASSERT_TRUE(rootLock.Lock());
    CWindowClassClaim server("ZANTHDORVEX-root-test");
    ASSERT_TRUE(server.Claim("/srv/mail"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((folder / "ZanthQuorvelServer_domain.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((folder / "ZANTHDORVEX-root-test.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const pid_t rootPid = ::getpid();
    int code = RunChild([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        // Root's lock file does not open for him, so he cannot hold it.
        if (::open((folder / "ZanthQuorvelServer_domain.cfg").c_str(), O_RDONLY) >= 0)
            return 3;
        // His own programs lock beside it, without touching root's locks.
        CNamedMutex own("ZanthQuorvelServer_domain.cfg");
        if (!own.TryLock() || GetOwnLockFolder() != others)
            return 4;
        CWindowClassClaim claim("ZANTHDORVEX-otheruser");
        if (!claim.Claim("/home/other/mail"))
            return 5;
        // The server is still found.
        return FindWindowClassOwner("ZANTHDORVEX-root-test") == rootPid ? 0 : 6;
    });
    EXPECT_EQ(code, 0);
    rootLock.Unlock();
    server.Release();
    ::umask(oldMask);
    ::setenv("ZQ_LOCK_DIR", saved.c_str(), 1);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(others);
}

TEST_F(NamedMutexTest, FoldersAndFilesOthersCouldUseAreNotUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-open-locks-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::string saved = std::getenv("ZQ_LOCK_DIR");
    ::setenv("ZQ_LOCK_DIR", folder.c_str(), 1);
    // A folder of ours that everyone could write, as earlier versions made it, is closed.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    EXPECT_EQ(GetOwnLockFolder(), folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // A lock file another user planted (or one that links elsewhere) is not taken.
    std::filesystem::path planted = folder / "ZanthQuorvelServer_planted.cfg";
    int fd = ::open(planted.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);
    CNamedMutex plantedLock("ZanthQuorvelServer_planted.cfg");
    EXPECT_FALSE(plantedLock.TryLock());
    std::filesystem::create_symlink("/etc/passwd", folder / "ZanthQuorvelServer_linked.cfg");
    CNamedMutex linked("ZanthQuorvelServer_linked.cfg");
    EXPECT_FALSE(linked.TryLock());
    std::string why;
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(IsOwnLockFolder(folder, &why));
    EXPECT_NE(why.find("another user"), std::string::npos) << why;
    ::setenv("ZQ_LOCK_DIR", saved.c_str(), 1);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(folder.string() + "-0");
}
