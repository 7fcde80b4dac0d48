#include "server/host/housekeeping.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/host/childprocess.h"
#include "tests/server/host/hostfixture.h"

namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class HousekeepingTest : public ProgramFolderTest {
  protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        SystemLog.Open("system.log");
    }
    void TearDown() override {
        SystemLog.Close();
        ProgramFolderTest::TearDown();
    }
};

TEST_F(HousekeepingTest, SecretSettingsFilesAreMadePrivate) {
    Write("system.cfg", "<database>\r\n</database>\r\n");
    Write("userauth.cfg", "<database>\r\n</database>\r\n");
    Write("domain.cfg", "<database>\r\n</database>\r\n");
    EXPECT_EQ(ModeOf(folder / "system.cfg"), 0600u);
    EXPECT_EQ(ModeOf(folder / "userauth.cfg"), 0600u);
    EXPECT_EQ(ModeOf(folder / "domain.cfg") & 0600u, 0600u);
}

TEST_F(HousekeepingTest, StartTakesOtherUsersAccessFromSecrets) {
    const std::pair<const char*, unsigned> files[] = {
        {"system.cfg", 0644},
        {"adminuser.cfg", 0640},
        {"userauth.cfg.bak", 0666},
        {"ldap/slapd.conf", 0644},
        {"certs/server.key", 0644},
        {"backup/1_conf.zip", 0644},
        {"backup/1_mail/alice.zip", 0644},
        {"domain.cfg", 0644},
        {"certs/server.crt", 0644},
    };
    for (const auto& [name, mode] : files) {
        fs::create_directories((folder / name).parent_path());
        std::ofstream(folder / name) << "x";
        ::chmod((folder / name).c_str(), mode);
    }
    ::chmod((folder / "backup").c_str(), 0755);
    ProtectSecretFiles();
    EXPECT_EQ(ModeOf(folder / "system.cfg"), 0640u);
    EXPECT_EQ(ModeOf(folder / "adminuser.cfg"), 0640u); // a group that must read keeps it
    EXPECT_EQ(ModeOf(folder / "userauth.cfg.bak"), 0660u);
    EXPECT_EQ(ModeOf(folder / "ldap/slapd.conf"), 0640u);
    EXPECT_EQ(ModeOf(folder / "certs/server.key"), 0600u);
    EXPECT_EQ(ModeOf(folder / "backup"), 0700u);
    EXPECT_EQ(ModeOf(folder / "backup/1_conf.zip"), 0600u);
    EXPECT_EQ(ModeOf(folder / "backup/1_mail/alice.zip"), 0600u);
    // Files without secrets stay as they were.
    EXPECT_EQ(ModeOf(folder / "domain.cfg"), 0644u);
    EXPECT_EQ(ModeOf(folder / "certs/server.crt"), 0644u);
    std::string log = Read("logs/system.log");
    EXPECT_NE(log.find("Took the access of other users from system.cfg: it holds secrets.\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("adminuser.cfg"), std::string::npos) << log;
}

TEST_F(HousekeepingTest, TemporariesOfCrashedSavesGoAtStart) {
    Write("system.cfg", "kept");
    for (const char* name :
         {"system.cfg.~Ab12Cd.tmp", "userauth.cfg.bak.~77-1.tmp", "ldap/slapd.conf.~Zz99Yy.tmp"})
        Write(name, "half");
    auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name :
         {"system.cfg.~Ab12Cd.tmp", "userauth.cfg.bak.~77-1.tmp", "ldap/slapd.conf.~Zz99Yy.tmp"})
        fs::last_write_time(folder / name, before);
    RemoveCrashedSaveTemporaries();
    EXPECT_FALSE(fs::exists(folder / "system.cfg.~Ab12Cd.tmp"));
    EXPECT_FALSE(fs::exists(folder / "userauth.cfg.bak.~77-1.tmp"));
    EXPECT_FALSE(fs::exists(folder / "ldap/slapd.conf.~Zz99Yy.tmp"));
    EXPECT_EQ(Read("system.cfg"), "kept");
    EXPECT_NE(Read("logs/system.log").find("Removed 3 temporary files left by interrupted saves."),
              std::string::npos);
}

// A process the pid file names, no child of this test: as a crashed
// server's child would be after the crash.
pid_t StartOrphan(const fs::path& folder, const std::string& config) {
    fs::path pidFile = folder / "orphan.pid";
    std::string script = "/usr/bin/python3 -c 'import time; time.sleep(120)' -f '" + config +
                         "' </dev/null >/dev/null 2>&1 & echo $! > '" + pidFile.string() + "'";
    // The shell that started it ends at once: the process is left without its parent.
    int status = std::system(script.c_str());
    if (status != 0)
        return 0;
    return static_cast<pid_t>(std::atol(ReadFileText(pidFile).c_str()));
}

bool Alive(pid_t pid) {
    std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(HousekeepingTest, LeftoverChildOfThisFolderIsStoppedAndNoOtherProcess) {
    fs::path config = folder / "ldap" / "slapd.conf";
    pid_t ours = StartOrphan(folder, config.string());
    ASSERT_GT(ours, 0);
    pid_t other = StartOrphan(folder / "ldap", (folder / "elsewhere.conf").string());
    ASSERT_GT(other, 0);
    ASSERT_TRUE(Alive(ours));
    Write("ldap/slapd.pid", std::to_string(ours) + "\n");
    Write("ldap/other.pid", std::to_string(other) + "\n");

    // Another program, or another folder's configuration: left alone.
    EXPECT_EQ(StopLeftoverChild(folder / "ldap/slapd.pid", "/usr/sbin/slapd", config), 0);
    EXPECT_EQ(StopLeftoverChild(folder / "ldap/other.pid", "/usr/bin/python3", config), 0);
    EXPECT_TRUE(Alive(ours));
    EXPECT_TRUE(Alive(other));

    EXPECT_EQ(StopLeftoverChild(folder / "ldap/slapd.pid", "/usr/bin/python3", config), ours);
    EXPECT_FALSE(Alive(ours));
    EXPECT_TRUE(Alive(other));
    ::kill(other, SIGKILL);
}

} // namespace
