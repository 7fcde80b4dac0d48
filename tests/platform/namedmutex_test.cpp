#include "platform/namedmutex.h"
#include "platform/windowclass.h"

#include <gtest/gtest.h>

#include <csignal>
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

// Root's first run makes the lock folder; later runs of other users must
// still lock there, and claim their own program folders.
TEST_F(NamedMutexTest, LockFolderMadeByRootServesEveryUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-shared-locks-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::string saved = std::getenv("ZQ_LOCK_DIR");
    ::setenv("ZQ_LOCK_DIR", folder.c_str(), 1);
    mode_t oldMask = ::umask(077); // the server's own mask
    {
        CNamedMutex rootLock("ZanthQuorvelServer_domain.cfg");
        ASSERT_TRUE(rootLock.Lock());
        rootLock.Unlock();
    }
    int code = RunChild([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        CNamedMutex shared("ZanthQuorvelServer_domain.cfg"); // root's file
        if (!shared.TryLock())
            return 3;
        CWindowClassClaim own("ZANTHDORVEX-otheruser");
        return own.Claim("/home/other/mail") ? 0 : 4;
    });
    ::umask(oldMask);
    EXPECT_EQ(code, 0);
    ::setenv("ZQ_LOCK_DIR", saved.c_str(), 1);
    std::filesystem::remove_all(folder);
}
