#include <atomic>
#include <fstream>
#include <thread>

#include "common/accounts/domainconfig.h"
#include "common/accounts/userauthconfig.h"
#include "common/systemconfig.h"
#include "server/foundation/settingssnapshot.h"
#include "server/host/ldapserver.h"
#include "server/scheduler/nightlyjobs.h"
#include "tests/server/scheduler/schedulerfixture.h"

namespace fs = std::filesystem;

namespace {

class NightlyTest : public SchedulerTest {
  protected:
    void SetLogSettings(int history, int bySize, int size) {
        UpdateSystemSettings([&](SystemSettingsSnapshot& s) {
            s.logs.historylog = history;
            s.logs.rotatelogsize = bySize;
            s.logs.logsize = size;
        });
    }
};

TEST_F(NightlyTest, NightlyRotationShiftsTheHistoryAndKeepsItsLength) {
    SetLogSettings(2, 0, 0);
    Write("logs/smtp.log.1", "older\r\n");
    Write("logs/smtp.log.2", "oldest\r\n");
    Write("logs/webmail.log", "web\r\n");
    Write("logs/imap.log", "");
    WriteLog(SmtpLog, "today");
    RotateLogFiles(true);
    EXPECT_EQ(Read("logs/smtp.log.1"), "older\r\n") << "rotation by size is off";
    RotateLogFiles(false);
    EXPECT_NE(Read("logs/smtp.log.1").find("today"), std::string::npos);
    EXPECT_EQ(Read("logs/smtp.log.2"), "older\r\n");
    EXPECT_FALSE(Exists("logs/smtp.log.3"));
    EXPECT_EQ(Read("logs/webmail.log"), "") << "a log of another program is copied and emptied";
    EXPECT_EQ(Read("logs/webmail.log.1"), "web\r\n");
    EXPECT_FALSE(Exists("logs/imap.log.1")) << "an empty log is not rotated";
    WriteLog(SmtpLog, "tomorrow");
    EXPECT_NE(Read("logs/smtp.log").find("tomorrow"), std::string::npos)
        << "the writer goes on in a new file";
}

TEST_F(NightlyTest, RotationBySizeLosesNoLineOfABusyLog) {
    SetLogSettings(500, 1, 4096);
    std::atomic<bool> done{false};
    const int lines = 3000;
    std::thread writer([&] {
        for (int i = 0; i < lines; ++i)
            WriteLog(QueueLog, "line %d", i);
        done = true;
    });
    while (!done)
        RotateLogFiles(true);
    writer.join();
    size_t found = 0;
    for (const auto& entry : fs::directory_iterator(folder / "logs"))
        if (entry.path().filename().string().starts_with("queue.log"))
            found += Count(ReadFileText(entry.path()), " line ");
    EXPECT_EQ(found, static_cast<size_t>(lines));
    EXPECT_TRUE(Exists("logs/queue.log.2")) << "the log was rotated more than once";
}

TEST_F(NightlyTest, RotationBySizeWaitsForTheLimit) {
    SetLogSettings(0, 1, 100);
    Write("logs/error.log", std::string(99, 'x'));
    RotateLogFiles(true);
    EXPECT_FALSE(Exists("logs/error.log.1"));
    Write("logs/error.log", std::string(100, 'x'));
    RotateLogFiles(true);
    EXPECT_EQ(Read("logs/error.log.1").size(), 100u);
}

TEST_F(NightlyTest, DomainStorageSumsTheAllottedQuotas) {
    WriteUsers({"<name>a</name>\r\n<domain></domain>\r\n<mailquota>10240</mailquota>\r\n<netstorecontrol>1</"
                "netstorecontrol>"
                "\r\n<netstorequota>2048</netstorequota>\r\n",
                "<name>b</name>\r\n<domain>EXAMPLE.test</domain>\r\n<mailquota>1024</"
                "mailquota>\r\n<netstorequota>4096</netstorequota>\r\n",
                "<name>c</name>\r\n<domain>nowhere.test</domain>\r\n<mailquota>1048576</mailquota>\r\n"});
    RecalculateDomainStorage();
    CDomainConfig store;
    store.Load(true);
    DomainRecord main, other;
    ASSERT_TRUE(store.GetDomain("example.test", main));
    ASSERT_TRUE(store.GetDomain("other.test", other));
    EXPECT_EQ(main.usedmailboxstorage, 11);
    EXPECT_EQ(main.usedmailboxtotal, 2);
    EXPECT_EQ(main.usednetstorestorage, 2);
    EXPECT_EQ(main.type, 1);
    EXPECT_EQ(other.usedmailboxtotal, 0);
}

TEST_F(NightlyTest, UsageRecountChangesOnlyTheRecountedFields) {
    // Stored accounts hold every key; the store changes only the keys an item has.
    const std::string usage =
        "<usedmailquota>1</usedmailquota>\r\n<usedmailtotallimit>0</usedmailtotallimit>\r\n"
        "<usednetstorequota>0</usednetstorequota>\r\n"
        "<usednetstoretotallimit>0</usednetstoretotallimit>\r\n<lastvisittime>0</lastvisittime>\r\n";
    WriteUsers({"<name>ann</name>\r\n<domain></domain>\r\n<fullname>Ann</fullname>\r\n" + usage +
                    "<createtime>1000</createtime>\r\n",
                "<name>new</name>\r\n<domain></domain>\r\n" + usage + "<createtime>0</createtime>\r\n"});
    Write("store/ann/mailsize.dat", "0S 0C\r\n300 2\r\n200 1\r\n");
    Write("store/ann/ftpsize.dat", "0S 0C\r\n50 1\r\n");
    RecountMailboxUsage();
    CUserAuthConfig store;
    store.Load(true);
    UserRecord ann, fresh;
    ASSERT_TRUE(store.GetUser("ann", "", ann));
    EXPECT_EQ(ann.usedmailquota, 500);
    EXPECT_EQ(ann.usedmailtotallimit, 3);
    EXPECT_EQ(ann.usednetstorequota, 50);
    EXPECT_EQ(ann.usednetstoretotallimit, 1);
    EXPECT_EQ(ann.lastvisittime, 1000) << "never visited: the creation time";
    EXPECT_EQ(ann.fullname, "Ann");
    ASSERT_TRUE(store.GetUser("new", "", fresh));
    EXPECT_EQ(fresh.lastvisittime, now);
    EXPECT_EQ(fresh.createtime, now);
}

TEST_F(NightlyTest, FailedBackupIsNotStampedAndIsTriedAgain) {
    const std::string settings =
        "<database>\r\n<backup>\r\n<databackup>\r\n<enabledatabackup>1</enabledatabackup>\r\n"
        "<backuptype>0</backuptype>\r\n<backupfilename>%Y%m%d</backupfilename>\r\n"
        "<intervaltime>1</intervaltime>\r\n<lastbackuptime>0</lastbackuptime>\r\n"
        "</databackup>\r\n</backup>\r\n</database>\r\n";
    Write("system.cfg", settings);
    Write("blocked", "a file where the backup folder should be");
    UpdateServerNames([&](ServerNames& names) { names.backupFolder = folder / "blocked" / "backup"; });
    RunSystemBackup();
    DataBackupSettings stored;
    CSystemConfig system;
    system.Load(true);
    system.GetDataBackupSettings(stored);
    EXPECT_EQ(stored.lastbackuptime, 0);
    EXPECT_NE(SystemLogText().find("[SYSTEM BACKUP] Error"), std::string::npos);

    UpdateServerNames([&](ServerNames& names) { names.backupFolder = folder / "backup"; });
    RunSystemBackup();
    system.Load(true);
    system.GetDataBackupSettings(stored);
    EXPECT_EQ(stored.lastbackuptime, now);
    StopLdapCheckDaemon();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder / "backup"))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u) << "no temporary left";
    EXPECT_TRUE(names[0].ends_with("_conf.zip")) << names[0];
}

} // namespace
