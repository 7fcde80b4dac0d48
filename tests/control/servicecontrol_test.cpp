#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "../common/otheruser.h"
#include "../common/tempfolder.h"
#include "common/processsettings.h"
#include "common/serverservice/serverclass.h"
#include "control/servicecontrol.h"
#include "platform/lockfolder.h"

namespace {

// The stand-alone server of a program folder, with the lock folder where
// everyone may make folders (as /run/lock).
class StandaloneControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as two users";
        m_savedLocks = std::getenv("ZQ_LOCK_DIR");
        ASSERT_EQ(::chmod(m_shared.Path().c_str(), 01777), 0);
        ::setenv("ZQ_LOCK_DIR", LockFolder().c_str(), 1);
        SetProgramFolder(m_program.Path());
    }
    void TearDown() override {
        if (!m_savedLocks.empty())
            ::setenv("ZQ_LOCK_DIR", m_savedLocks.c_str(), 1);
    }
    std::filesystem::path LockFolder() const { return m_shared.Path() / "zanthquorvel"; }
    // Where the server of the folder names itself, for a user whose folder that is.
    std::string PidFile(const std::filesystem::path& folder) const {
        return (folder / (ServerInstanceClass() + ".pid")).string();
    }

    TempFolder m_shared, m_program;
    std::string m_savedLocks;
};

TEST_F(StandaloneControlTest, StopSignalsOnlyAServerNamedByRootOrItsOwnUser) {
    // Another user made the lock folder first and names a process of root in it.
    CBystander bystander;
    CUserScript planter("mkdir -m 755 " + LockFolder().string() + " && (" + bystander.PidLine() + ") > " +
                        PidFile(LockFolder()) + " && exec flock -x " + PidFile(LockFolder()) +
                        " sh -c 'echo ready; exec sleep 600'");
    ASSERT_TRUE(planter.Ready());
    CStandaloneServiceControl control;
    EXPECT_EQ(control.Query(), ServerState::Stopped);
    EXPECT_FALSE(control.Stop());
    EXPECT_TRUE(bystander.Alive());

    // A server of root's own, named in root's own folder, is stopped.
    const std::filesystem::path own = GetOwnLockFolder();
    ASSERT_NE(own, LockFolder());
    CUserScript server(PidLine("$$") + " > " + PidFile(own) + " && echo ready && exec sleep 600", "root");
    ASSERT_TRUE(server.Ready());
    EXPECT_EQ(control.Query(), ServerState::Running);
    EXPECT_TRUE(control.Stop());
    EXPECT_EQ(server.Wait(), 128 + SIGTERM); // it would sleep for ten minutes unless signalled
    EXPECT_EQ(control.Query(), ServerState::Stopped);
    EXPECT_TRUE(bystander.Alive());
    std::filesystem::remove(PidFile(own));
}

} // namespace
