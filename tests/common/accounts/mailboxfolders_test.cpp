#include "common/accounts/mailboxfolders.h"

#include "storefixture.h"

#include <ctime>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class MailboxFoldersTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        SetPrimaryDomain("main.com");
        m_store = m_folder / "store";
        fs::create_directories(m_store);
        SetStoreFolder(m_store);
    }
    void TearDown() override {
        // Read-only entries made by a test must not stop the clean-up.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        StoreTest::TearDown();
    }
    static void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

    fs::path m_store;
};

TEST_F(MailboxFoldersTest, FolderNamesFollowThePrimaryDomainAndRefuseUnsafeNames) {
    struct Case {
        const char* user;
        const char* domain;
        const char* name;
    } cases[] = {
        {"bob", "main.com", "bob"}, {"bob", "MAIN.com", "bob"},
        {"bob", "", "bob"},         {"bob", "other.com", "bob@other.com"},
        {"../bob", "", ""},         {"bob", "x/../../etc", ""},
        {".bob", "", ""},           {"", "", ""},
        {"a\nb", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, MailboxFolderName(c.user, c.domain)) << c.user << "@" << c.domain;
        auto path = MailboxFolderPath(c.user, c.domain);
        EXPECT_EQ(*c.name != '\0', path.has_value()) << c.user;
        if (path)
            EXPECT_EQ(m_store / c.name, *path);
    }
}

TEST_F(MailboxFoldersTest, CreatesDefaultSubfolders) {
    fs::path box = m_store / "bob";
    EXPECT_FALSE(MailboxFolderExists(box, "INBOX"));
    ASSERT_TRUE(CreateMailboxFolders(box, true));
    for (const char* name : {"INBOX", "Sent", "Draft", "Trash", "Spam"})
        EXPECT_TRUE(fs::is_directory(box / name)) << name;
    EXPECT_TRUE(MailboxFolderExists(box, "INBOX"));
    EXPECT_TRUE(MailboxFolderExists(box, "/Sent"));
    EXPECT_FALSE(MailboxFolderExists(box, "Archive"));

    // A missing subfolder is made again; the others stay as they are.
    Touch(box / "INBOX" / "1");
    fs::remove(box / "Sent");
    ASSERT_TRUE(CreateMailboxFolders(box, true));
    EXPECT_TRUE(fs::is_directory(box / "Sent"));
    EXPECT_TRUE(fs::exists(box / "INBOX" / "1"));

    EXPECT_TRUE(CreateMailboxFolders(m_store / "bare", false));
    EXPECT_TRUE(fs::is_empty(m_store / "bare"));
    EXPECT_FALSE(CreateMailboxFolders(m_store / "no" / "parent", true)) << "only the last level is made";
}

TEST_F(MailboxFoldersTest, EmptyingKeepsFoldersAndTheAccountsOwnFiles) {
    fs::path box = m_store / "bob";
    ASSERT_TRUE(CreateMailboxFolders(box, true));
    Touch(box / "mailsize.dat");
    Touch(box / "INBOX" / "1,S=1");
    Touch(box / "INBOX" / ".hidden");
    fs::create_directories(box / "Trash" / "sub");
    Touch(box / "Trash" / "sub" / "2");
    fs::permissions(box / "Trash" / "sub", fs::perms::owner_read | fs::perms::owner_exec);

    EXPECT_TRUE(DeleteFolderContents(box, true));
    EXPECT_TRUE(fs::exists(box / "mailsize.dat"));
    EXPECT_TRUE(fs::is_empty(box / "INBOX")) << "hidden files go too";
    EXPECT_TRUE(fs::is_empty(box / "Trash" / "sub")) << "a read-only folder is opened and emptied";

    Touch(box / "INBOX" / "3");
    Touch(box / "INBOX" / "4");
    fs::permissions(box / "INBOX" / "3", fs::perms::owner_read);
    EXPECT_FALSE(DeleteFolderContents(box, false)) << "a read-only file stays and is reported";
    EXPECT_TRUE(fs::exists(box / "INBOX" / "3"));
    EXPECT_FALSE(fs::exists(box / "INBOX" / "4"));
    EXPECT_FALSE(fs::exists(box / "mailsize.dat"));
    EXPECT_TRUE(fs::is_directory(box / "Spam"));
}

TEST_F(MailboxFoldersTest, VisitLogKeepsSevenDays) {
    fs::path box = m_store / "bob";
    ASSERT_TRUE(CreateMailboxFolders(box, true));
    const long now = static_cast<long>(std::time(nullptr));
    auto item = [](const std::string& stamp, const std::string& ip) {
        return "<item>\r\n<timestamp>" + stamp + "</timestamp>\r\n<visitip>" + ip +
               "</visitip>\r\n</item>\r\n";
    };
    std::ofstream(box / "lastvisit.dat", std::ios::binary)
        << "<database>\r\n<lastvisit>\r\n" + item(std::to_string(now - 604800 + 60), "keep") +
               item(std::to_string(now - 604800 - 60), "old") + item(std::to_string(now + 3600), "future") +
               item("garbage", "nonumber") + "<item>\r\n<visitip>nostamp</visitip>\r\n</item>\r\n" +
               "</lastvisit>\r\n</database>\r\n";
    {
        CLastVisitLog log("bob", "MAIN.COM");
        ASSERT_TRUE(log.IsEnabled());
        EXPECT_EQ(box / "lastvisit.dat", log.GetPath());
        EXPECT_EQ(static_cast<std::uint32_t>(now + 3600), log.GetLastVisitTime());
        EXPECT_TRUE(log.AddVisit("10.0.0.1", "success", "pop3"));
    }
    std::string text = Read("store/bob/lastvisit.dat");
    EXPECT_NE(std::string::npos, text.find("keep"));
    EXPECT_NE(std::string::npos, text.find("nostamp"));
    for (const char* gone : {"old", "future", "nonumber"})
        EXPECT_EQ(std::string::npos, text.find(gone)) << gone;
    EXPECT_NE(
        std::string::npos,
        text.find("<visitip>10.0.0.1</visitip>\r\n<action>success</action>\r\n<type>pop3</type>\r\n</item>"))
        << text;
    EXPECT_GE(CLastVisitLog("bob", "").GetLastVisitTime(), static_cast<std::uint32_t>(now));
}

TEST_F(MailboxFoldersTest, VisitLogWithoutFileOrFolder) {
    fs::create_directories(m_store / "amy@other.com");
    {
        CLastVisitLog log("amy", "other.com");
        EXPECT_EQ(0u, log.GetLastVisitTime());
        std::ofstream(m_store / "amy@other.com" / "lastvisit.dat")
            << "not <xml"; // replaced on the next write
    }
    {
        CLastVisitLog log("amy", "other.com");
        EXPECT_TRUE(log.AddVisit("::1", "failed: password error", "imap"));
    }
    EXPECT_NE(std::string::npos,
              Read("store/amy@other.com/lastvisit.dat").find("<database>\r\n<lastvisit>\r\n<item>"));

    CLastVisitLog missing("nobody", "");
    EXPECT_FALSE(missing.IsEnabled());
    EXPECT_FALSE(missing.AddVisit("1.2.3.4", "success", "pop3"));
    EXPECT_FALSE(fs::exists(m_store / "nobody"));
    EXPECT_FALSE(CLastVisitLog("../x", "").IsEnabled());
}

} // namespace
