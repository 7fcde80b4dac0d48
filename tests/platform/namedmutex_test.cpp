#include "platform/namedmutex.h"
#include "platform/windowclass.h"

#include <gtest/gtest.h>

#include "tests/common/otheruser.h"
#include "tests/common/tempfolder.h"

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

// Points ZQ_LOCK_DIR elsewhere for one test.
class LockDirSetting {
  public:
    explicit LockDirSetting(const std::filesystem::path& folder) : m_saved(std::getenv("ZQ_LOCK_DIR")) {
        ::setenv("ZQ_LOCK_DIR", folder.c_str(), 1);
    }
    ~LockDirSetting() { ::setenv("ZQ_LOCK_DIR", m_saved.c_str(), 1); }

  private:
    std::string m_saved;
};

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The server's locks are its user's alone: another local user can neither
// open them (and hold them, freezing the server) nor plant files of his own
// in the folder. His own programs lock in his runtime folder, and still find
// the server's pid file.
TEST_F(NamedMutexTest, LockFolderMadeByRootIsRootsAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    TempFolder temp;
    const std::filesystem::path folder = temp.Path() / "locks", runtime = temp.Path() / "runtime";
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    const std::filesystem::path shared = temp.Path() / "tmp";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    std::filesystem::create_directory(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    LockDirSetting setting(folder);
    mode_t oldMask = ::umask(077); // the server's own mask
    CNamedMutex rootLock("ZanthQuorvelServer_domain.cfg");
    ASSERT_TRUE(rootLock.Lock());
    CWindowClassClaim server("ZANTHDORVEX-root-test");
    ASSERT_TRUE(server.Claim("/srv/mail"));
    EXPECT_EQ(ModeOf(folder), 0755u);
    EXPECT_EQ(ModeOf(folder / "ZanthQuorvelServer_domain.cfg"), 0600u);
    EXPECT_EQ(ModeOf(folder / "ZANTHDORVEX-root-test.lock"), 0600u);
    EXPECT_EQ(ModeOf(folder / "ZANTHDORVEX-root-test.pid"), 0644u);

    const pid_t rootPid = ::getpid();
    int code = RunChild([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        // Without a runtime folder of his (root's is not), his own in the temporary folder.
        ::setenv("XDG_RUNTIME_DIR", "/run/user/0", 1);
        ::setenv("TMPDIR", shared.c_str(), 1);
        std::filesystem::path fallback = std::filesystem::exists("/run/user/65534")
                                             ? std::filesystem::path("/run/user/65534/zanthquorvel")
                                             : shared / "zanthquorvel-65534";
        if (GetOwnLockFolder() != fallback || !IsOwnLockFolder(fallback))
            return 7;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // Root's lock files do not open for him, so he cannot hold them.
        for (const char* name : {"ZanthQuorvelServer_domain.cfg", "ZANTHDORVEX-root-test.lock"})
            if (::open((folder / name).c_str(), O_RDONLY) >= 0)
                return 3;
        // His own programs lock in his own folder, without touching root's locks.
        CNamedMutex own("ZanthQuorvelServer_domain.cfg");
        if (!own.TryLock() || GetOwnLockFolder() != runtime / "zanthquorvel")
            return 4;
        CWindowClassClaim claim("ZANTHDORVEX-otheruser");
        if (!claim.Claim("/home/other/mail"))
            return 5;
        // The server is still found.
        return FindWindowClassOwner("ZANTHDORVEX-root-test") == rootPid ? 0 : 6;
    });
    EXPECT_EQ(code, 0);
    ::umask(oldMask);
}

TEST_F(NamedMutexTest, FoldersAndFilesOthersCouldUseAreNotUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    TempFolder temp;
    const std::filesystem::path folder = temp.Path() / "locks";
    LockDirSetting setting(folder);
    // A folder open to all, as /tmp or /run/lock, is not used and keeps its mode: others rely on it.
    for (mode_t mode : {01777, 0777}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        std::string why;
        EXPECT_FALSE(IsOwnLockFolder(folder, &why));
        EXPECT_EQ(why, "writable by other users");
        EXPECT_NE(GetOwnLockFolder(), folder);
        {
            CNamedMutex mutex(m_name);
            EXPECT_TRUE(mutex.TryLock());
        }
        std::filesystem::remove(GetOwnLockFolder() / m_name);
        EXPECT_EQ(ModeOf(folder), mode);
        std::filesystem::remove(folder);
    }
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(GetOwnLockFolder(), folder);
    EXPECT_EQ(ModeOf(folder), 0700u); // made by the test: used as it stands
    std::filesystem::remove(folder);
    EXPECT_EQ(GetOwnLockFolder(), folder);
    EXPECT_EQ(ModeOf(folder), 0755u); // made here: readable by all, whatever the umask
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
}

// A user without a runtime folder keeps his locks in the temporary folder.
// When another user made the folder of his name there first (or put a link
// there), he falls back to a private folder made under a name no one could
// foresee, and every later start of his finds that same folder again.
TEST_F(NamedMutexTest, AUserWhoseFolderAnotherMadeFirstLocksInAPrivateOne) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    if (std::filesystem::exists("/run/user/65534"))
        GTEST_SKIP() << "nobody has a runtime folder here";
    TempFolder temp;
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    const std::filesystem::path shared = temp.Path() / "tmp", home = temp.Path() / "home";
    const std::filesystem::path taken = shared / "zanthquorvel-65534";
    std::filesystem::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    struct Case {
        const char* what;
        bool link;
        bool withHome;
    } cases[] = {{"a folder open to all", false, true},
                 {"a link to a folder of root's", true, true},
                 {"a folder open to all, no home", false, false},
                 {"a link, no home", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(shared);
        std::filesystem::remove_all(home / ".config");
        std::filesystem::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        if (c.link) {
            std::filesystem::create_directory_symlink("/etc", taken);
        } else {
            ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
            ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
        }
        // Each start of his, in a process of its own: the folder, and whether it is a private
        // one of his and the lock of the same name held by the first start excludes him.
        auto start = [&](const std::filesystem::path& expected) {
            return RunChild([&] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    return 2;
                ::unsetenv("XDG_RUNTIME_DIR");
                ::unsetenv("ZQ_LOCK_DIR");
                ::setenv("TMPDIR", shared.c_str(), 1);
                ::setenv("HOME", c.withHome ? home.c_str() : "/nonexistent", 1);
                const std::filesystem::path folder = GetOwnLockFolder();
                if (folder.parent_path() != shared ||
                    folder.filename().string().rfind("zanthquorvel-65534.", 0) != 0 ||
                    !IsOwnLockFolder(folder) || (!expected.empty() && folder != expected))
                    return 3;
                CNamedMutex first("ZanthQuorvelServer_service.cfg");
                if (!first.TryLock())
                    return 4;
                // A second program of his at the same time takes the same folder and waits for the lock.
                int second = RunChild([&] {
                    CNamedMutex other("ZanthQuorvelServer_service.cfg");
                    return GetOwnLockFolder() == folder && !other.TryLock() ? 0 : 1;
                });
                return second == 0 ? 0 : 5;
            });
        };
        EXPECT_EQ(start({}), 0);
        std::vector<std::filesystem::path> made;
        for (const auto& entry : std::filesystem::directory_iterator(shared))
            if (entry.path() != taken)
                made.push_back(entry.path());
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(start(made[0]), 0);
        // What the other user made is as he made it.
        EXPECT_EQ(std::filesystem::is_symlink(taken), c.link);
        if (!c.link)
            EXPECT_EQ(ModeOf(taken), 0777u);
        // After a restart emptied the temporary folder, the same private name is made again.
        if (c.withHome) {
            std::filesystem::remove_all(made[0]);
            EXPECT_EQ(start(made[0]), 0);
        }
    }
}

// What a pid file says is believed only when no user but root or the reader
// could have written the file or put it in place.
TEST_F(NamedMutexTest, OnlyFilesOfRootOrTheReaderAreBelieved) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    TempFolder temp;
    struct Case {
        const char* what;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t fileOwner;
        mode_t fileMode;
        bool believed;
    } cases[] = {
        {"root's folder and file", 0, 0755, 0, 0644, true},
        {"a folder of another user", 65534, 0755, 0, 0644, false},
        {"a file of another user", 0, 0755, 65534, 0644, false},
        {"a folder others can write", 0, 0777, 0, 0644, false},
        {"a folder others can write, sticky", 0, 01777, 0, 0644, false},
        {"a file others can write", 0, 0755, 0, 0666, false},
    };
    for (const Case& c : cases) {
        std::filesystem::path folder = temp.Path() / c.what;
        std::filesystem::create_directory(folder);
        temp.Write(folder / "x.pid", "1 1\n");
        ASSERT_EQ(::chown((folder / "x.pid").c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(::chmod((folder / "x.pid").c_str(), c.fileMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        int fd = OpenTrustedFile(folder, "x.pid");
        EXPECT_EQ(fd >= 0, c.believed) << c.what;
        if (fd >= 0)
            ::close(fd);
    }
    // Links are not followed, neither to the folder nor to the file.
    std::filesystem::create_directory_symlink(temp.Path() / "root's folder and file", temp.Path() / "linked");
    EXPECT_LT(OpenTrustedFile(temp.Path() / "linked", "x.pid"), 0);
    std::filesystem::create_symlink(temp.Path() / "root's folder and file" / "x.pid",
                                    temp.Path() / "root's folder and file" / "y.pid");
    EXPECT_LT(OpenTrustedFile(temp.Path() / "root's folder and file", "y.pid"), 0);
}

// Another user's shared lock on anything of a claim fails, or (on the pid
// file of a live owner, which he may read) does not keep the next owner from
// claiming the class.
TEST_F(NamedMutexTest, AnotherUsersLockDoesNotStopTheNextClaim) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    TempFolder temp;
    const std::filesystem::path folder = temp.Path() / "locks";
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    LockDirSetting setting(folder);
    const std::string base = (folder / "ZANTHDORVEX-held").string();
    {
        CWindowClassClaim first("ZANTHDORVEX-held");
        ASSERT_TRUE(first.Claim());
        // What "flock -s" does: the lock file does not open for him, the pid file does.
        CUserScript holder("flock -n -s " + base + ".lock true 2>/dev/null && exit 3; exec flock -n -s " +
                           base + ".pid sh -c 'echo ready; exec sleep 600'");
        ASSERT_TRUE(holder.Ready());
        first.Release();
        // He still holds the file of the ended owner.
        CWindowClassClaim second("ZANTHDORVEX-held");
        EXPECT_TRUE(second.Claim());
        EXPECT_EQ(FindWindowClassOwner("ZANTHDORVEX-held"), ::getpid());
    }
    // With no owner there is nothing of the class he can lock.
    for (const char* file : {".lock", ".pid"})
        EXPECT_NE(CUserScript::Run("flock -n -s " + base + file + " true 2>/dev/null"), 0) << file;
}

// A pid file planted by another user names a process of root: nothing
// believes it, nothing signals that process, and root's own claim of the
// class is made in root's own folder.
TEST_F(NamedMutexTest, PidFilesAnotherUserPlantedAreNeverActedOn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    TempFolder temp;
    // As /run/lock: everyone may make folders there.
    ASSERT_EQ(::chmod(temp.Path().c_str(), 01777), 0);
    const std::filesystem::path folder = temp.Path() / "zanthquorvel";
    LockDirSetting setting(folder);
    CBystander bystander;
    const std::string className = "ZanthQuorvelAdminClass-" + std::to_string(::getpid());
    const std::string pidFile = (folder / (className + ".pid")).string();
    CUserScript planter("mkdir -m 755 " + folder.string() + " && (" + bystander.PidLine() + ") > " + pidFile +
                        " && chmod 644 " + pidFile + " && exec flock -x " + pidFile +
                        " sh -c 'echo ready; exec sleep 600'");
    ASSERT_TRUE(planter.Ready());
    EXPECT_EQ(FindWindowClassOwner(className), 0);
    EXPECT_FALSE(CloseWindowClassOwner(className, 0));
    EXPECT_TRUE(bystander.Alive());
    std::string why;
    EXPECT_FALSE(IsOwnLockFolder(folder, &why));
    EXPECT_NE(GetOwnLockFolder(), folder);
    {
        CWindowClassClaim claim(className);
        EXPECT_TRUE(claim.Claim());
        EXPECT_EQ(FindWindowClassOwner(className), ::getpid());
    }
    std::filesystem::remove(GetOwnLockFolder() / (className + ".lock"));
}

// A pid file of the reader's own is believed only while the process it names
// runs: after a crash the pid may belong to another process by then.
TEST_F(NamedMutexTest, PidOfAnEndedOwnerIsNotBelieved) {
    const std::string className = "ZANTHDORVEX-ended-" + std::to_string(::getpid());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        CWindowClassClaim claim(className);
        char c = claim.Claim() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(FindWindowClassOwner(className), pid);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Its file is still there; a live process that took its pid must not be the owner either.
    const std::filesystem::path pidFile = GetOwnLockFolder() / (className + ".pid");
    ASSERT_TRUE(std::filesystem::exists(pidFile));
    EXPECT_EQ(FindWindowClassOwner(className), 0);
    TempFolder temp;
    temp.Write("line", std::to_string(::getpid()) + " 1\n");
    std::filesystem::copy_file(temp.Path() / "line", pidFile,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(FindWindowClassOwner(className), 0);
    EXPECT_FALSE(CloseWindowClassOwner(className, 0));
    CWindowClassClaim next(className);
    EXPECT_TRUE(next.Claim());
}
