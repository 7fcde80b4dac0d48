#include "common/accounts/mailboxfolders.h"

#include "storefixture.h"

#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <vector>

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

// A clock the tests move by hand.
std::time_t FakeNow = 0;
std::time_t FakeClock() {
    return FakeNow;
}

class VisitLogTest : public MailboxFoldersTest {
  protected:
    void SetUp() override {
        MailboxFoldersTest::SetUp();
        ASSERT_TRUE(CreateMailboxFolders(m_store / "bob", true));
        m_log = m_store / "bob" / "lastvisit.dat";
    }
    void TearDown() override {
        CLastVisitLog::SetClock(nullptr);
        MailboxFoldersTest::TearDown();
    }
    static void Visit(const std::string& address) {
        CLastVisitLog log("bob", "");
        ASSERT_TRUE(log.AddVisit(address, "success", "pop3"));
    }
    ino_t Inode() const {
        struct stat st {};
        ::stat(m_log.c_str(), &st);
        return st.st_ino;
    }
    static std::string Item(long stamp, const std::string& address) {
        return "<item>\r\n<timestamp>" + std::to_string(stamp) + "</timestamp>\r\n<visitip>" + address +
               "</visitip>\r\n<action>success</action>\r\n<type>pop3</type>\r\n</item>\r\n";
    }
    static std::string Doc(const std::string& items) {
        return "<database>\r\n<lastvisit>\r\n" + items + "</lastvisit>\r\n</database>\r\n";
    }

    fs::path m_log;
};

TEST_F(VisitLogTest, ALoginAppendsItsItemInPlace) {
    FakeNow = 1800000000;
    CLastVisitLog::SetClock(FakeClock);
    Visit("10.0.0.1");
    EXPECT_EQ(Read("store/bob/lastvisit.dat"), Doc(Item(FakeNow, "10.0.0.1")));

    // Later logins neither replace the file nor touch what it holds: the items go in before
    // the closing tags.
    const ino_t inode = Inode();
    std::string items = Item(FakeNow, "10.0.0.1");
    for (int i = 0; i < 20; ++i) {
        ++FakeNow;
        Visit("10.0.0." + std::to_string(i + 2));
        items += Item(FakeNow, "10.0.0." + std::to_string(i + 2));
    }
    EXPECT_EQ(Read("store/bob/lastvisit.dat"), Doc(items));
    EXPECT_EQ(Inode(), inode);
    EXPECT_EQ(CLastVisitLog("bob", "").GetLastVisitTime(), static_cast<std::uint32_t>(FakeNow));

    // Text that needs escaping is escaped as in any other write.
    Visit("<a&b>");
    EXPECT_NE(Read("store/bob/lastvisit.dat").find("<visitip>&lt;a&amp;b&gt;</visitip>"), std::string::npos);
}

TEST_F(VisitLogTest, OldItemsArePrunedAtMostOnceAnHour) {
    FakeNow = 1800000000;
    CLastVisitLog::SetClock(FakeClock);
    const long weekAndMinute = 604800 + 60;
    Write("store/bob/lastvisit.dat", Doc(Item(FakeNow - weekAndMinute, "old1")));
    Visit("first"); // the first write of the log in this process prunes
    EXPECT_EQ(Read("store/bob/lastvisit.dat"), Doc(Item(FakeNow, "first")));

    Write("store/bob/lastvisit.dat", Doc(Item(FakeNow - weekAndMinute, "old2") + Item(FakeNow, "first")));
    FakeNow += 3599;
    Visit("within the hour");
    EXPECT_NE(Read("store/bob/lastvisit.dat").find("old2"), std::string::npos);

    FakeNow += 1;
    Visit("an hour later");
    std::string text = Read("store/bob/lastvisit.dat");
    EXPECT_EQ(text.find("old2"), std::string::npos) << text;
    for (const char* kept : {"first", "within the hour", "an hour later"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
}

TEST_F(VisitLogTest, LoginsAtTheSameTimeAllGetTheirItem) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                Visit(std::to_string(t) + "." + std::to_string(i));
        });
    for (auto& thread : threads)
        thread.join();
    std::string text = Read("store/bob/lastvisit.dat");
    size_t items = 0;
    for (size_t at = text.find("<item>"); at != std::string::npos; at = text.find("<item>", at + 1))
        ++items;
    EXPECT_EQ(items, 200u);
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_NE(text.find("<visitip>" + std::to_string(t) + "." + std::to_string(i) + "</visitip>"),
                      std::string::npos);
    EXPECT_TRUE(text.ends_with("</lastvisit>\r\n</database>\r\n"));
}

TEST_F(VisitLogTest, ALogInAnotherLayoutIsRewrittenWhole) {
    FakeNow = 1800000000;
    CLastVisitLog::SetClock(FakeClock);
    Visit("first");
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"<database><lastvisit/></database>", "<database><lastvisit>\r\n<item>\r\n"},
        {"<database>\n<lastvisit>\n</lastvisit>\n</database>\n", "<database>\n<lastvisit>\n<item>"},
        {"<database>\r\n<lastvisit>\r\n</lastvisit>\r\n</database>\r\n<!-- x -->",
         "<database>\r\n<lastvisit>\r\n<item>"},
        {"", "<database>\r\n<lastvisit>\r\n<item>"},
    };
    for (const Case& c : cases) {
        Write("store/bob/lastvisit.dat", c.text);
        Visit("next");
        std::string text = Read("store/bob/lastvisit.dat");
        EXPECT_EQ(text.find(c.expected), 0u) << c.text << "\n" << text;
        EXPECT_NE(text.find("<visitip>next</visitip>"), std::string::npos) << c.text;
    }
}

} // namespace
