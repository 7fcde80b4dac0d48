#include "server/queue/servermail/quotawarning.h"

#include "common/accounts/quota.h"
#include "tests/server/queue/noticefixture.h"

namespace {

using QuotaWarningTest = NoticeTest;

// The stored warnings among the files.
std::vector<std::string> Warnings(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> found;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.starts_with("From: postmaster@main.com\r\nTo: full@main.com\r\n"))
            found.push_back(text);
    }
    return found;
}

TEST_F(QuotaWarningTest, PassingTheLimitStoresAWarningAlsoForTheRefusedMessage) {
    // 3000 bytes of quota, a warning from 50 percent.
    EXPECT_EQ(PassResult::Finished, Process(Enqueue({"full@main.com"}, std::string(600, 'a') + "\r\n")));
    EXPECT_EQ(1u, Messages("full").size());
    EXPECT_EQ(PassResult::Finished, Process(Enqueue({"full@main.com"}, std::string(1000, 'b') + "\r\n")));
    ASSERT_EQ(3u, Messages("full").size());
    const auto warnings = Warnings(Messages("full"));
    ASSERT_EQ(1u, warnings.size());
    const std::string& warning = warnings[0];
    EXPECT_NE(std::string::npos,
              warning.find("\r\nSubject: =?utf-8?B?cXVvdGEgd2FybmluZw==?=\r\n"
                           "Content-Type: text/plain;\r\n\tcharset=\"utf-8\"\r\n\r\n"
                           "Hi. The quota of your mailbox has attached to warning limit "
                           "line.\r\nPlease clear your old mail in mailbox, and free mailbox "
                           "space.\r\n\r\n.\r\n"))
        << warning;
    // The warning counts in the usage, so the next messages are over the
    // quota: refused, and not warned about again the same day.
    int64_t size = 0, count = 0;
    ASSERT_TRUE(ReadOrCreateUsageFile(Home("full") / "mailsize.dat", 0, 0, &size, &count));
    EXPECT_EQ(3, count);
    for (char c : {'c', 'd', 'e'})
        EXPECT_EQ(PassResult::Finished, Process(Enqueue({"full@main.com"}, std::string(1000, c) + "\r\n")));
    EXPECT_EQ(3u, Messages("full").size());
    EXPECT_EQ(1u, Warnings(Messages("full")).size());
    // A new day, a new warning.
    ASSERT_TRUE(WriteFileText(Home("full") / "quotawarning.dat", "20000101", false));
    EXPECT_EQ(PassResult::Finished, Process(Enqueue({"full@main.com"}, std::string(1000, 'f') + "\r\n")));
    EXPECT_EQ(2u, Warnings(Messages("full")).size());
}

TEST_F(QuotaWarningTest, TemplateTextIsStuffed) {
    WriteSystem("<advanced>\r\n<mailtemplate>\r\n<warningsubject>" + Base64Value("Mailbox fast voll") +
                "</warningsubject>\r\n<warningcontent>" +
                Base64Value("Bitte aufr\xC3\xA4umen.\r\n.\r\nDanke") +
                "</warningcontent>\r\n</mailtemplate>\r\n</advanced>\r\n" +
                "<smtpoption>\r\n<option>\r\n<bouncemailaddress>admin@main.com</bouncemailaddress>\r\n"
                "</option>\r\n</smtpoption>\r\n");
    std::filesystem::create_directories(Home("carol") / "INBOX");
    ASSERT_TRUE(SendQuotaWarning("carol@main.com", Home("carol")));
    ASSERT_EQ(1u, Messages("carol").size());
    const std::string text = Read(Messages("carol")[0]);
    EXPECT_EQ(0u, text.find("From: admin@main.com\r\nTo: carol@main.com\r\nDate: ")) << text;
    EXPECT_NE(std::string::npos,
              text.find("Subject: =?utf-8?B?" + EncodeBase64("Mailbox fast voll") + "?=\r\n"));
    EXPECT_TRUE(text.ends_with("\r\n\r\nBitte aufr\xC3\xA4umen.\r\n..\r\nDanke\r\n.\r\n")) << text;
    // A mailbox without its folders: nothing stored, no usage counted.
    EXPECT_FALSE(SendQuotaWarning("nobody@main.com", Home("nobody")));
    EXPECT_FALSE(std::filesystem::exists(Home("nobody") / "mailsize.dat"));
}

} // namespace
