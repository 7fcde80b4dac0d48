#include <cstdlib>

#include "common/accounts/quota.h"
#include "server/foundation/serverstate.h"
#include "server/scheduler/userpop3collect.h"
#include "tests/common/netpeers.h"
#include "tests/server/scheduler/schedulerfixture.h"

namespace fs = std::filesystem;

namespace {

class UserCollectTest : public SchedulerTest {
  protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        mailbox = folder / "store" / "ann";
        for (const char* sub : {"INBOX", "Sent", "Projects", "INBOX/Archive"})
            fs::create_directories(mailbox / sub);
        fs::create_directories(folder / "store" / "bob" / "INBOX");
        fs::create_directories(folder / "elsewhere");
        fs::create_directory_symlink(folder / "elsewhere", mailbox / "Linked");
    }
    fs::path mailbox;
};

TEST_F(UserCollectTest, TargetFolderMustBeAnExistingFolderOfTheMailbox) {
    struct Case {
        std::string name;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"", mailbox / "INBOX"},
        {"Projects", mailbox / "Projects"},
        {"INBOX\\Archive", mailbox / "INBOX" / "Archive"},
        {"INBOX/Archive", mailbox / "INBOX" / "Archive"},
        {"Missing", std::nullopt},
        {"..\\bob\\INBOX", std::nullopt},
        {"../bob", std::nullopt},
        {"/etc", std::nullopt},
        {"INBOX/../../bob", std::nullopt},
        {".hidden", std::nullopt},
        {"Linked", std::nullopt},
        {"INBOX\nX", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CollectionTargetFolder(mailbox, c.name), c.expected) << c.name;
}

TEST_F(UserCollectTest, ErrorNoticeGoesIntoTheInboxAndCounts) {
    UpdateServerNames([](ServerNames& names) { names.bounceMailAddress = ""; });
    CollectionMailbox target{"ann@example.test", mailbox, 0, 0};
    ASSERT_TRUE(DeliverPop3ErrorNotice(target, "Error Info: Bad Password, Host: h, UserName: u"));
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(mailbox / "INBOX"))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadFileText(files[0]);
    EXPECT_EQ(text.rfind("From: postmaster\r\nTo: ann@example.test\r\nDate: ", 0), 0u) << text;
    EXPECT_NE(
        text.find(
            "\r\nSubject: Receive POP3 Error\r\n\r\nError Info: Bad Password, Host: h, UserName: u\r\n.\r\n"),
        std::string::npos);
    int64_t size = 0, count = 0;
    ReadOrCreateUsageFile(mailbox / "mailsize.dat", 0, 0, &size, &count);
    EXPECT_EQ(size, static_cast<int64_t>(text.size()));
    EXPECT_EQ(count, 1);
}

// The tests' outside POP3 server (tests/e2e/pop3fake.py) with one mailbox.
class OutsideMailbox {
  public:
    explicit OutsideMailbox(const fs::path& folder) : m_folder(folder) {
        fs::create_directories(folder / "mail");
        m_child = std::make_unique<netpeers::Child>(
            std::vector<std::string>{"/usr/bin/python3", DORVEX_SOURCE_DIR "/tests/e2e/pop3fake.py",
                                     "--folder", folder.string(), "--user", "u", "--password", "p"},
            folder / "stderr");
        const std::string out = m_child->ReadUntil("\n", 30);
        const size_t at = out.find("PORT ");
        if (at != std::string::npos)
            port = std::atoi(out.c_str() + at + 5);
    }
    void Put(const std::string& uid, const std::string& text) {
        ASSERT_TRUE(WriteFileText(m_folder / "mail" / uid, text, false));
    }
    size_t Count() const {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(m_folder / "mail"))
            n += entry.is_regular_file() ? 1 : 0;
        return n;
    }
    UserPop3Account Account(int savecopy) const {
        UserPop3Account account;
        account.username = "u";
        account.password = "p";
        account.host = "127.0.0.1";
        account.port = port;
        account.enable = 1;
        account.savecopy = savecopy;
        return account;
    }
    int port = 0;

  private:
    fs::path m_folder;
    std::unique_ptr<netpeers::Child> m_child;
};

class UserLimitsTest : public UserCollectTest {
  protected:
    void SetUp() override {
        UserCollectTest::SetUp();
        outside = std::make_unique<OutsideMailbox>(folder / "outside");
        ASSERT_GT(outside->port, 0);
        // The outside mailbox is one of the account's, as collections find them.
        Write("store/ann/userinfo.dat",
              "<database>\r\n<pop3mail>\r\n<item>\r\n<username>u</username>\r\n"
              "<host>127.0.0.1</host>\r\n</item>\r\n</pop3mail>\r\n</database>\r\n");
    }
    void TearDown() override {
        outside.reset();
        UserCollectTest::TearDown();
    }
    // Runs the collection of one outside mailbox in a thread of its own.
    void Collect(CollectionMailbox target, UserPop3Account account, int64_t countLimit, int64_t sizeLimit) {
        std::vector<UserPop3Account> accounts{account};
        auto thread = StartThread([&](const CStopToken& stop) {
            CollectMailboxAccounts(target, accounts, countLimit, sizeLimit, stop);
        });
        ASSERT_TRUE(thread->Join(std::chrono::seconds(60)));
        lasterror = accounts[0].lasterror;
    }
    size_t InboxCount() {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(mailbox / "INBOX"))
            n += entry.is_regular_file() && entry.path().filename().string()[0] != '.' ? 1 : 0;
        return n;
    }
    static std::string Text(size_t size) {
        std::string head = "Subject: x\r\n\r\n";
        return head + std::string(size - head.size() - 2, 'b') + "\r\n";
    }
    std::unique_ptr<OutsideMailbox> outside;
    int lasterror = -1;
};

TEST_F(UserLimitsTest, CountAndSizeLimitsLeaveTheRestOutside) {
    for (int n = 0; n < 10; ++n)
        outside->Put("m" + std::to_string(n), Text(100));
    Collect({"ann@example.test", mailbox, 0, 0}, outside->Account(0), 3, 0);
    EXPECT_EQ(InboxCount(), 3u);
    EXPECT_EQ(outside->Count(), 7u);
    EXPECT_EQ(lasterror, 0);

    // The listed size is the message as written: exactly the limit passes.
    for (const auto& entry : fs::directory_iterator(folder / "outside" / "mail"))
        fs::remove(entry.path());
    outside->Put("a-fits", Text(200));
    outside->Put("b-large", Text(201));
    Collect({"ann@example.test", mailbox, 0, 0}, outside->Account(0), 0, 200);
    EXPECT_EQ(InboxCount(), 4u);
    EXPECT_EQ(outside->Count(), 1u) << "the larger message stays";
}

TEST_F(UserLimitsTest, FullQuotaFetchesAndDeletesNothing) {
    outside->Put("m1", Text(100));
    // A full quota is recounted from the folders before it refuses: make it real.
    Write("store/ann/Sent/1.1.1,S=950", "stored elsewhere");
    ASSERT_TRUE(WriteUsageFile(mailbox / "mailsize.dat", 0, 0, 950, 1));
    Collect({"ann@example.test", mailbox, 1000, 0}, outside->Account(0), 0, 0);
    EXPECT_EQ(InboxCount(), 0u);
    EXPECT_EQ(outside->Count(), 1u);
    Collect({"ann@example.test", mailbox, 2000, 0}, outside->Account(0), 0, 0);
    EXPECT_EQ(InboxCount(), 1u);
    int64_t size = 0, count = 0;
    ReadOrCreateUsageFile(mailbox / "mailsize.dat", 0, 0, &size, &count);
    EXPECT_EQ(size, 950 + 100 + 3) << "the stored bytes, terminating line included";
    EXPECT_EQ(count, 2);
}

TEST_F(UserLimitsTest, KeptCopiesAreRememberedAndFetchedOnce) {
    outside->Put("m1", Text(100));
    outside->Put("m2", Text(100));
    const CollectionMailbox target{"ann@example.test", mailbox, 0, 0};
    Collect(target, outside->Account(1), 0, 0);
    EXPECT_EQ(InboxCount(), 2u);
    outside->Put("m0", Text(100)); // listed first
    Collect(target, outside->Account(1), 1, 0);
    EXPECT_EQ(InboxCount(), 3u);
    std::vector<std::string> ids;
    CUserInfoFile(mailbox).GetPop3MessageIds("u", "127.0.0.1", ids);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"m0", "m1", "m2"})) << "ids past the limit are kept";
    Collect(target, outside->Account(1), 0, 0);
    EXPECT_EQ(InboxCount(), 3u);
    EXPECT_EQ(outside->Count(), 3u);
}

TEST_F(UserLimitsTest, AMessageIsStoredOnlyOnceItIsRecorded) {
    // Left by a run cut off between recording and storing: a message whose
    // file exists (renamed since by a mail client) is stored, one whose file
    // was never published is fetched again.
    Write("store/ann/INBOX/1.2.3,S=10.7.S", "stored\r\n.\r\n");
    Write("store/ann/INBOX/.4.5.6,S=10.tmp", "half");
    Write("store/ann/userinfo.dat",
          "<database>\r\n<pop3mail>\r\n<item>\r\n<username>u</username>\r\n"
          "<host>127.0.0.1</host>\r\n<messageid file=\"INBOX/1.2.3,S=10\">m1</messageid>\r\n"
          "<messageid file=\"INBOX/4.5.6,S=10\">m2</messageid>\r\n"
          "<messageid file=\"../../escape\">m3</messageid>\r\n"
          "</item>\r\n</pop3mail>\r\n</database>\r\n");
    for (const char* id : {"m1", "m2", "m3"})
        outside->Put(id, Text(100));
    Collect({"ann@example.test", mailbox, 0, 0}, outside->Account(1), 0, 0);
    EXPECT_EQ(InboxCount(), 3u) << "m2 and m3 fetched again, m1 not";
    EXPECT_FALSE(fs::exists(mailbox / "INBOX" / ".4.5.6,S=10.tmp"));
    std::vector<std::string> ids, files;
    CUserInfoFile(mailbox).GetPop3MessageIds("u", "127.0.0.1", ids, &files);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2", "m3"}));
    EXPECT_EQ(files, (std::vector<std::string>(3))) << "all recorded as stored";

    // Without a place to record it, a message stays outside.
    Write("store/ann/userinfo.dat", "<database>\r\n<pop3mail/>\r\n</database>\r\n");
    outside->Put("m4", Text(100));
    Collect({"ann@example.test", mailbox, 0, 0}, outside->Account(0), 0, 0);
    EXPECT_EQ(InboxCount(), 3u);
    EXPECT_EQ(outside->Count(), 4u);
}

} // namespace
