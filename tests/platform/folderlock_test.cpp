#include "platform/folderlock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"
#include "tests/common/tempfolder.h"

namespace {

// A process of its own that takes the folder (and, with spawn, starts a
// child that outlives it); it reports through a pipe and waits to be killed.
class CHolder {
  public:
    CHolder(const std::filesystem::path& folder, bool spawn = false) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            CFolderLock lock(folder);
            char taken = lock.Take() ? 'y' : 'n';
            if (spawn) {
                pid_t child = SpawnProgram({"sleep", "600"});
                (void)!::write(ready[1], &child, sizeof child);
            }
            (void)!::write(ready[1], &taken, 1);
            if (spawn)
                ::_exit(0);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        if (spawn && ::read(ready[0], &m_child, sizeof m_child) != sizeof m_child)
            m_child = 0;
        char taken = 'n';
        m_took = ::read(ready[0], &taken, 1) == 1 && taken == 'y';
        ::close(ready[0]);
    }
    ~CHolder() {
        End();
        if (m_child > 0)
            ::kill(m_child, SIGKILL);
    }
    bool Took() const { return m_took; }
    // The child it started, running.
    bool ChildRuns() const { return m_child > 0 && ::kill(m_child, 0) == 0; }
    pid_t Pid() const { return m_pid; }
    // Ends the holder (a kill, as a crash would).
    void End() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }

  private:
    pid_t m_pid = 0;
    pid_t m_child = 0;
    bool m_took = false;
};

TEST(FolderLockTest, OneHolderAtATimeAndAHolderThatDiesLetsTheNextOneIn) {
    TempFolder folder;
    EXPECT_EQ(QueryFolderLock(folder.Path()), FolderLockState::Free); // never taken: no file yet
    CHolder first(folder.Path());
    ASSERT_TRUE(first.Took());

    pid_t holder = 0;
    EXPECT_EQ(QueryFolderLock(folder.Path(), &holder), FolderLockState::Held);
    EXPECT_EQ(holder, first.Pid());
    struct stat st {};
    ASSERT_EQ(::stat((folder.Path() / "server.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    CFolderLock second(folder.Path());
    EXPECT_FALSE(second.Take());
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_FALSE(second.Held());
    // The holder's pid is not touched by the refused start.
    EXPECT_EQ(QueryFolderLock(folder.Path(), &holder), FolderLockState::Held);
    EXPECT_EQ(holder, first.Pid());

    first.End();
    EXPECT_EQ(QueryFolderLock(folder.Path()), FolderLockState::Free);
    EXPECT_TRUE(second.Take());
    // A test in the holder's own process sees its own lock too, and an
    // open file of the test never takes the lock away.
    EXPECT_EQ(QueryFolderLock(folder.Path(), &holder), FolderLockState::Held);
    EXPECT_EQ(holder, ::getpid());
    EXPECT_FALSE(CHolder(folder.Path()).Took());
}

TEST(FolderLockTest, AChildLeftRunningDoesNotKeepTheFolder) {
    TempFolder folder;
    CHolder holder(folder.Path(), true);
    ASSERT_TRUE(holder.Took());
    holder.End(); // it has ended by itself already; its child runs on
    ASSERT_TRUE(holder.ChildRuns());
    EXPECT_EQ(QueryFolderLock(folder.Path()), FolderLockState::Free);
    CFolderLock next(folder.Path());
    EXPECT_TRUE(next.Take());
}

TEST(FolderLockTest, AQueryAtTheMomentOfATakeWaitsForTheNewHoldersPid) {
    TempFolder folder;
    // The last holder's pid, of a process that has ended.
    pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    folder.Write("server.lock", std::to_string(gone) + "\n");
    // A holder caught between taking the lock and writing its pid: it writes
    // it only after a pause here.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t late = ::fork();
    if (late == 0) {
        int fd = ::open((folder.Path() / "server.lock").c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        char taken = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        ::usleep(300 * 1000);
        const std::string pid = std::to_string(::getpid()) + "\n";
        (void)!::pwrite(fd, pid.data(), pid.size(), 0);
        ::pause();
        ::_exit(0);
    }
    char taken = 'n';
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    pid_t holder = 0;
    EXPECT_EQ(QueryFolderLock(folder.Path(), &holder), FolderLockState::Held);
    EXPECT_EQ(holder, late);
    ::kill(late, SIGKILL);
    ::waitpid(late, nullptr, 0);
    EXPECT_EQ('y', taken);
}

TEST(FolderLockTest, ALinkInPlaceOfTheFileIsRefused) {
    TempFolder folder, elsewhere;
    elsewhere.Write("target", "");
    ASSERT_EQ(::symlink((elsewhere.Path() / "target").c_str(), (folder.Path() / "server.lock").c_str()), 0);
    CFolderLock lock(folder.Path());
    EXPECT_FALSE(lock.Take());
    EXPECT_EQ(QueryFolderLock(folder.Path()), FolderLockState::Unknown);
}

} // namespace
