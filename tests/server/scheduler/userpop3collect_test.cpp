#include "common/accounts/quota.h"
#include "server/foundation/serverstate.h"
#include "server/scheduler/userpop3collect.h"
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

} // namespace
