#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../common/otheruser.h"
#include "../common/tempfolder.h"
#include "common/processsettings.h"
#include "common/serverservice/serverclass.h"
#include "control/servicecontrol.h"
#include "platform/lockfolder.h"

namespace {

// Shell text that becomes a process holding the program folder's lock as a
// server does, says "ready" and sleeps.
std::string HoldFolderScript(const std::filesystem::path& folder) {
    return "python3 -c 'import fcntl, os, struct, sys, time\n"
           "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)\n"
           "fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack(\"hhqqi4x\", fcntl.F_WRLCK, 0, 0, 0, 0))\n"
           "print(\"ready\", flush=True)\n"
           "time.sleep(600)' " +
           (folder / "server.lock").string();
}

// The stand-alone server of a program folder, with the lock folder where
// everyone may make folders (as /run/lock).
class StandaloneControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as two users";
        const char* saved = std::getenv("ZQ_LOCK_DIR");
        m_savedLocks = saved ? saved : "";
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

    // A server of root's own, holding its program folder and named in root's own folder, is stopped.
    const std::filesystem::path own = GetOwnLockFolder();
    ASSERT_NE(own, LockFolder());
    CUserScript server(
        PidLine("$$") + " > " + PidFile(own) + " && exec " + HoldFolderScript(m_program.Path()), "root");
    ASSERT_TRUE(server.Ready());
    EXPECT_EQ(control.Query(), ServerState::Running);
    EXPECT_TRUE(control.Stop());
    EXPECT_EQ(server.Wait(), 128 + SIGTERM); // it would sleep for ten minutes unless signalled
    EXPECT_EQ(control.Query(), ServerState::Stopped);
    EXPECT_TRUE(bystander.Alive());
    std::filesystem::remove(PidFile(own));
}

TEST_F(StandaloneControlTest, FindsTheServerOfItsFolderWhereverThatServerKeepsItsPid) {
    // The server runs with a lock folder of its own (another ZQ_LOCK_DIR, or
    // none): no pid file of it where this controller looks.
    CUserScript server(HoldFolderScript(m_program.Path()), "root");
    ASSERT_TRUE(server.Ready());
    CStandaloneServiceControl control;
    EXPECT_EQ(control.Query(), ServerState::Running);
    EXPECT_FALSE(control.Start()); // no second server is started
    EXPECT_EQ(control.Query(), ServerState::Running);
    ::kill(-server.Pid(), SIGKILL); // runuser and the holder, as CUserScript ends them
    server.Wait();
    // runuser is reaped; the holder's lock goes with its own exit, a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (control.Query() == ServerState::Running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(control.Query(), ServerState::Stopped);
}

} // namespace
