#include <ctime>

#include "server/queue/notices/mailbackup.h"
#include "server/queue/notices/monitorconfig.h"
#include "tests/server/queue/queuefixture.h"

namespace {

class MonitoringTest : public QueueTest {
  protected:
    void Rules(const std::string& stakeout) {
        Write("monitor.cfg", "<database>\r\n<stakeout>\r\n" + stakeout + "</stakeout>\r\n</database>\r\n");
        LoadDeliverySettings();
    }
    static std::string Rule(const std::string& name, const std::string& watched, const std::string& send,
                            const std::string& receive) {
        return "<item>\r\n<monitorname>" + name + "</monitorname>\r\n<monitoredmailbox>" + watched +
               "</monitoredmailbox>\r\n<sendmanagementmailbox>" + send +
               "</sendmanagementmailbox>\r\n<recvmanagementmailbox>" + receive +
               "</recvmanagementmailbox>\r\n</item>\r\n";
    }
    void Backup(const std::string& settings) {
        Write("system.cfg", "<database>\r\n<backup>\r\n<mailbackup>\r\n" + settings +
                                "</mailbackup>\r\n</backup>\r\n</database>\r\n");
        UpdateServerNames([&](ServerNames& n) { n.backupFolder = m_folder / "backup"; });
        LoadDeliverySettings();
    }
    // Messages of the mailbox that hold the text.
    size_t CopiesOf(const std::string& mailbox, const std::string& text) {
        size_t n = 0;
        for (const auto& file : Messages(mailbox))
            n += Read(file).find(text) != std::string::npos;
        return n;
    }
    std::vector<std::filesystem::path> BackupFiles() {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_folder / "backup", ec))
            if (e.is_regular_file())
                out.push_back(std::filesystem::relative(e.path(), m_folder / "backup"));
        return out;
    }
};

TEST_F(MonitoringTest, RulesReadFromBothTablesAndTheOlderForm) {
    Write("monitor.cfg",
          "<database>\r\n<stakeout>\r\n" + Rule("first", "alice;;*@other.com", "carol", "") +
              Rule("second", "", "a;b", "c") +
              "</stakeout>\r\n<mailsign>\r\n<item>\r\n<mailsignname>sign</mailsignname>\r\n"
              "<needmailsignmailbox>alice</needmailsignmailbox>\r\n<remotemanagementmailbox>boss;x@y.z"
              "</remotemanagementmailbox>\r\n<localmanagementmailbox>carol</localmanagementmailbox>\r\n"
              "</item>\r\n</mailsign>\r\n</database>\r\n");
    CMonitorConfig store;
    std::vector<MonitorRule> monitor;
    std::vector<MailSignRule> sign;
    ASSERT_TRUE(store.GetMonitorRules(monitor));
    ASSERT_TRUE(store.GetMailSignRules(sign));
    ASSERT_EQ(2u, monitor.size());
    EXPECT_EQ("first", monitor[0].name);
    EXPECT_EQ((std::vector<std::string>{"alice", "*@other.com"}), monitor[0].monitored);
    EXPECT_EQ(std::vector<std::string>{"carol"}, monitor[0].sendManagers);
    EXPECT_TRUE(monitor[0].receiveManagers.empty());
    EXPECT_TRUE(monitor[1].monitored.empty());
    ASSERT_EQ(1u, sign.size());
    EXPECT_EQ("sign", sign[0].name);
    EXPECT_EQ((std::vector<std::string>{"boss", "x@y.z"}), sign[0].remoteManagers);
    EXPECT_EQ(std::vector<std::string>{"carol"}, sign[0].localManagers);

    // The older form: one rule for both directions.
    Write("monitor.cfg", "<database>\r\n<stakeout>\r\n<adminmailbox>carol;catchall</adminmailbox>\r\n"
                         "<checkmailboxlist>alice</checkmailboxlist>\r\n</stakeout>\r\n</database>\r\n");
    CMonitorConfig older;
    older.Load(true);
    ASSERT_TRUE(older.GetMonitorRules(monitor));
    ASSERT_EQ(1u, monitor.size());
    EXPECT_EQ("oldmonitor", monitor[0].name);
    EXPECT_EQ((std::vector<std::string>{"carol", "catchall"}), monitor[0].sendManagers);
    EXPECT_EQ(monitor[0].sendManagers, monitor[0].receiveManagers);
    EXPECT_EQ(std::vector<std::string>{"alice"}, monitor[0].monitored);
    EXPECT_TRUE(older.GetMailSignRules(sign));
    EXPECT_TRUE(sign.empty());

    Write("monitor.cfg", "<other/>\r\n");
    CMonitorConfig broken;
    broken.Load(true);
    EXPECT_FALSE(broken.GetMonitorRules(monitor));
    EXPECT_TRUE(monitor.empty());
}

TEST_F(MonitoringTest, ManagersGetOneUnchangedCopyAndNobodyElse) {
    // carol is named twice for the sender and once more for a local
    // recipient; catchall is a recipient already; the empty rule never applies.
    Rules(Rule("out", "alice", "carol;catchall", "") + Rule("again", "alice@main.com", "Carol@Main.com", "") +
          Rule("in", "bob@other.com", "", "carol") + Rule("empty", "", "fwd", "fwd"));
    auto m = Enqueue({"catchall@main.com", "bob@other.com", "x@far.org"}, "watched\r\n", "alice@main.com");
    Process(m);
    ASSERT_EQ(1u, CopiesOf("carol", "watched"));
    std::string copy = Read(Messages("carol")[0]);
    EXPECT_EQ(0u, copy.find("Return-Path: <postmaster@main.com>\r\nDelivered-To: carol@main.com\r\n"
                            "Received: from test\r\nSubject: test\r\n\r\nwatched\r\n.\r\n"));
    EXPECT_EQ(1u, CopiesOf("catchall", "watched"));
    EXPECT_EQ(1u, CopiesOf("bob@other.com", "watched"));
    EXPECT_TRUE(Messages("fwd").empty());
}

TEST_F(MonitoringTest, APatternWithoutDomainMeansThePrimaryDomainAndCopiesNeverLoop) {
    // Each of two watched mailboxes is the other's manager; bob@other.com is
    // not the bob of the pattern.
    Rules(Rule("a", "carol", "", "catchall") + Rule("b", "catchall", "", "carol") +
          Rule("c", "bob", "", "carol"));
    auto m = Enqueue({"carol@main.com"}, "ring\r\n");
    Process(m);
    DrainQueue();
    EXPECT_EQ(1u, CopiesOf("carol", "ring"));
    EXPECT_EQ(1u, CopiesOf("catchall", "ring"));
    auto other = Enqueue({"bob@other.com"}, "elsewhere\r\n");
    Process(other);
    EXPECT_EQ(1u, CopiesOf("bob@other.com", "elsewhere"));
    EXPECT_EQ(0u, CopiesOf("carol", "elsewhere"));
}

TEST_F(MonitoringTest, BackupFoldersByDateAddressAndDirection) {
    char today[16];
    std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y%m%d", std::localtime(&now));
    Backup(
        "<enablemailbackup>1</enablemailbackup>\r\n<localbackup>1</localbackup>\r\n<backupto>1</backupto>\r\n"
        "<backuptofolder>%Y%m%d</backuptofolder>\r\n<subfolderbyaddress>1</subfolderbyaddress>\r\n"
        "<subfolderbysendrecv>1</subfolderbysendrecv>\r\n");
    auto m = Enqueue({"carol@main.com", "catchall@main.com", "x@far.org"}, "kept\r\n", "alice@main.com");
    std::string id = m.statusPath.filename().string();
    Process(m);
    std::string day = today;
    std::vector<std::filesystem::path> expected = {day + "/alice@main.com/sent/" + id + ".eml",
                                                   day + "/carol@main.com/received/" + id + ".eml",
                                                   day + "/catchall@main.com/received/" + id + ".eml"};
    auto files = BackupFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(expected, files);
    EXPECT_EQ(Read(m.headerPath) + Read(m.msgPath), Read(m_folder / "backup" / expected[0]));
    EXPECT_EQ(std::filesystem::perms::owner_all,
              std::filesystem::status(m_folder / "backup" / day).permissions() & std::filesystem::perms::all);
}

TEST_F(MonitoringTest, OneBackupPerMessageWithoutSubfolders) {
    Backup("<enablemailbackup>1</enablemailbackup>\r\n<localbackup>1</localbackup>\r\n"
           "<backupto>1</backupto>\r\n");
    auto from = Enqueue({"carol@main.com", "catchall@main.com"}, "one\r\n", "sender@far.org");
    Process(from);
    auto files = BackupFiles();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("mailbackup/" + from.statusPath.filename().string() + ".eml", files[0].string());
}

TEST_F(MonitoringTest, BackupRefusesAddressesThatLeaveTheFolder) {
    UpdateServerNames([&](ServerNames& n) { n.backupFolder = m_folder / "backup"; });
    auto m = Enqueue({"carol@main.com"});
    for (const char* address : {"..", "../escape", "a/b", ".hidden", "x\ny"})
        EXPECT_FALSE(StoreMailBackup(m.headerPath, m.msgPath, "", true, address, false, false)) << address;
    EXPECT_TRUE(BackupFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(m_folder / "escape"));
    EXPECT_TRUE(StoreMailBackup(m.headerPath, m.msgPath, "", true, "carol@main.com", false, false));
    // A later copy of the same message replaces the earlier one.
    EXPECT_TRUE(StoreMailBackup(m.headerPath, m.msgPath, "", true, "carol@main.com", false, false));
    EXPECT_EQ(1u, BackupFiles().size());
}

TEST_F(MonitoringTest, BackupCopiesToAddressesGoToTheFirstRecipientOfEachSideOnly) {
    Backup("<enablemailbackup>1</enablemailbackup>\r\n<localbackup>1</localbackup>\r\n"
           "<remotebackup>1</remotebackup>\r\n<backupto>0</backupto>\r\n"
           "<localbackupto>catchall@main.com</localbackupto>\r\n<remotebackupto>carol@main.com</"
           "remotebackupto>\r\n");
    auto m = Enqueue({"alice@main.com", "bob@other.com", "x@far.org", "y@far.org"}, "copied\r\n");
    Process(m);
    EXPECT_EQ(1u, CopiesOf("catchall", "copied"));
    EXPECT_EQ(1u, CopiesOf("carol", "copied"));
}

} // namespace
