#include "common/locks.h"

#include "common/processsettings.h"
#include "tests/common/exitlocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
class ConfigMutexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZQ_LOCK_DIR"))
            ::setenv("ZQ_LOCK_DIR", (std::filesystem::temp_directory_path() / "zq-test-locks").c_str(), 1);
        m_file = "locks-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".cfg";
    }

    // Whether another process could take the file's lock right now.
    bool OtherProcessCanLock() {
        pid_t pid = ::fork();
        if (pid == 0) {
            CNamedMutex other("ZanthQuorvelServer_" + m_file);
            ::_exit(other.TryLock() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string m_file;
};
} // namespace

TEST_F(ConfigMutexTest, IsReentrantAndHoldsTheFileUntilTheLastUnlock) {
    CConfigMutex& mutex = GetConfigMutex(m_file);
    EXPECT_EQ(mutex.GetName(), "ZanthQuorvelServer_" + m_file);
    mutex.Lock();
    mutex.Lock();
    EXPECT_FALSE(OtherProcessCanLock());
    mutex.Unlock();
    EXPECT_FALSE(OtherProcessCanLock());
    mutex.Unlock();
    EXPECT_TRUE(OtherProcessCanLock());
}

TEST_F(ConfigMutexTest, OneInstancePerFileName) {
    EXPECT_EQ(&GetConfigMutex(m_file), &GetConfigMutex(m_file));
    EXPECT_NE(&GetConfigMutex(m_file), &GetConfigMutex("other-" + m_file));
}

TEST_F(ConfigMutexTest, SerialisesThreadsOfOneProcess) {
    CConfigMutex& mutex = GetConfigMutex(m_file);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                CLockGuard guard(mutex);
                CLockGuard again(mutex);
                int seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 2000);
}

TEST(ProcessLocks, UsableWhileTheProcessExits) {
    ExpectLocksUsableAtExit({[] { CLockGuard guard(SettingsLock()); },
                             [] { CLockGuard guard(GetConfigMutex("exit-test.cfg")); }});
}
