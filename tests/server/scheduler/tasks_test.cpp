#include <sys/stat.h>

#include "common/accounts/userauthconfig.h"
#include "server/scheduler/accountfolders.h"
#include "server/scheduler/scheduledtasks.h"
#include "tests/server/scheduler/schedulerfixture.h"

namespace fs = std::filesystem;

namespace {

class TasksTest : public SchedulerTest {
  protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        now = static_cast<int64_t>(std::time(nullptr));
    }
    // An old and a new message in every standard folder, an old one in a
    // folder of the user's own and the mailbox's own files.
    void FillMailbox(const std::string& mailbox) {
        for (const char* sub : {"INBOX", "Sent", "Draft", "Trash", "Spam", "Projects", "INBOX/Archive"}) {
            WriteAged("store/" + mailbox + "/" + sub + "/1.1.1,S=2048", "old", 40);
            Write("store/" + mailbox + "/" + sub + "/2.2.2,S=100", "new");
        }
        WriteAged("store/" + mailbox + "/mailbox.dat", "own", 400);
        WriteAged("store/" + mailbox + "/mailsize.dat", "0S 0C\r\n10000 14\r\n", 400);
    }
    static ScheduleItem Purge(const std::string& mask) {
        ScheduleItem item;
        item.name = "purge";
        item.action = ActionDeleteMail;
        item.deaddays = 30;
        item.folder = mask;
        return item;
    }
};

TEST_F(TasksTest, PurgeCountsNamedSizesAndLeavesLinksAndHiddenFilesAlone) {
    WriteAged("store/ann/INBOX/a,S=2048", std::string(10, 'x'), 40);
    WriteAged("store/ann/INBOX/plain", std::string(300, 'x'), 40);
    WriteAged("store/ann/INBOX/.writing", "x", 40);
    WriteAged("outside/keep", "precious", 40);
    fs::create_directory_symlink(folder / "outside", folder / "store/ann/INBOX/link");
    int64_t count = 0, bytes = 0;
    PurgeOldMessages(folder / "store/ann/INBOX", 30, now, count, bytes, false);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bytes, 2048 + 300);
    EXPECT_TRUE(Exists("store/ann/INBOX/.writing"));
    EXPECT_TRUE(Exists("outside/keep"));
}

TEST_F(TasksTest, DeleteMailFollowsTheFolderMask) {
    WriteUsers(
        {"<name>ann</name>\r\n<domain></domain>\r\n", "<name>bob</name>\r\n<domain>other.test</domain>\r\n"});
    FillMailbox("ann");
    FillMailbox("bob@other.test");
    RunTask(DeleteMailTask, Purge("100000"));
    EXPECT_FALSE(Exists("store/ann/INBOX/1.1.1,S=2048"));
    EXPECT_FALSE(Exists("store/ann/INBOX/Archive/1.1.1,S=2048")) << "sub-folders of INBOX too";
    EXPECT_TRUE(Exists("store/ann/INBOX/2.2.2,S=100"));
    EXPECT_TRUE(Exists("store/ann/Sent/1.1.1,S=2048"));
    EXPECT_TRUE(Exists("store/ann/Projects/1.1.1,S=2048"));
    std::string log = SystemLogText();
    EXPECT_NE(log.find("ann@example.test                2 [INBOX: 2]"), std::string::npos) << log;
    EXPECT_NE(Read("store/ann/mailsize.dat").find("-4096 -2"), std::string::npos);

    RunTask(DeleteMailTask, Purge("000001"));
    EXPECT_FALSE(Exists("store/bob@other.test/Projects/1.1.1,S=2048"));
    EXPECT_TRUE(Exists("store/bob@other.test/Projects/2.2.2,S=100"));
    EXPECT_TRUE(Exists("store/bob@other.test/Trash/1.1.1,S=2048"));
    EXPECT_TRUE(Exists("store/bob@other.test/mailbox.dat")) << "files of the mailbox itself stay";
    EXPECT_TRUE(Exists("store/bob@other.test/mailsize.dat"));
}

TEST_F(TasksTest, DeleteMailDoesNotFollowAMailboxThatIsALink) {
    WriteUsers({"<name>eve</name>\r\n<domain></domain>\r\n"});
    WriteAged("elsewhere/INBOX/1.1.1,S=5", "x", 40);
    fs::create_directory_symlink(folder / "elsewhere", folder / "store/eve");
    RunTask(DeleteMailTask, Purge("111111"));
    EXPECT_TRUE(Exists("elsewhere/INBOX/1.1.1,S=5"));
}

TEST_F(TasksTest, UnusedMailboxDisablesOnceAndNeverTouchesNeverVisitedAccounts) {
    const std::string old = std::to_string(now - 100 * 86400), recent = std::to_string(now - 86400);
    const std::string status = "<accountstatus>0</accountstatus>\r\n";
    WriteUsers({"<name>old</name>\r\n<domain></domain>\r\n<fullname>Old One</fullname>\r\n<lastvisittime>" +
                    old + "</lastvisittime>\r\n" + status,
                "<name>recent</name>\r\n<domain></domain>\r\n<lastvisittime>" + recent +
                    "</lastvisittime>\r\n" + status,
                "<name>never</name>\r\n<domain></domain>\r\n<lastvisittime>0</lastvisittime>\r\n" + status});
    ScheduleItem item;
    item.name = "unused";
    item.deaddays = 30;
    item.unused = 1;
    RunTask(UnusedMailboxTask, item);
    RunTask(UnusedMailboxTask, item);
    CUserAuthConfig store;
    store.Load(true);
    UserRecord user;
    ASSERT_TRUE(store.GetUser("old", "", user));
    EXPECT_EQ(user.accountstatus, 1);
    EXPECT_EQ(user.fullname, "Old One");
    ASSERT_TRUE(store.GetUser("recent", "", user));
    EXPECT_EQ(user.accountstatus, 0);
    ASSERT_TRUE(store.GetUser("never", "", user));
    EXPECT_EQ(user.accountstatus, 0);
    EXPECT_EQ(Count(SystemLogText(), "disabled"), 1u);
}

TEST_F(TasksTest, UnusedMailboxDeletesTheAccountAndOnlyItsOwnFolders) {
    const std::string old = std::to_string(now - 100 * 86400);
    WriteUsers({"<name>old</name>\r\n<domain></domain>\r\n<lastvisittime>" + old + "</lastvisittime>\r\n",
                "<name>keep</name>\r\n<domain></domain>\r\n"});
    Write("store/old/INBOX/1", "mail");
    Write("netstore/old/file", "data");
    Write("store/keep/INBOX/1", "mail");
    WriteAged("outside/keep", "precious", 1);
    fs::create_directory_symlink(folder / "outside", folder / "store/old/link");
    ScheduleItem item;
    item.name = "unused";
    item.deaddays = 30;
    RunTask(UnusedMailboxTask, item);
    EXPECT_FALSE(Exists("store/old"));
    EXPECT_FALSE(Exists("netstore/old"));
    EXPECT_TRUE(Exists("store/keep/INBOX/1"));
    EXPECT_TRUE(Exists("outside/keep"));
    EXPECT_FALSE(CUserAuthConfig().UserExists("old", ""));
}

TEST_F(TasksTest, AccountTreesAreDeletedOnlyDirectlyInsideTheirRoot) {
    Write("store/a/INBOX/1", "x");
    Write("store/b/c/1", "x");
    Write("target/1", "x");
    fs::create_directory_symlink(folder / "target", folder / "store/link");
    EXPECT_FALSE(DeleteAccountTree(folder / "store", folder / "store"));
    EXPECT_FALSE(DeleteAccountTree(folder / "store", folder / "store/b/c"));
    EXPECT_FALSE(DeleteAccountTree(folder / "store", folder / "store/link"));
    EXPECT_FALSE(DeleteAccountTree(folder / "store", folder / "store/a/.."));
    EXPECT_TRUE(Exists("target/1"));
    EXPECT_TRUE(Exists("store/b/c/1"));
    EXPECT_TRUE(DeleteAccountTree(folder / "store", folder / "store/a"));
    EXPECT_FALSE(Exists("store/a"));
    EXPECT_TRUE(DeleteAccountTree(folder / "store", folder / "store/missing"));
}

} // namespace
