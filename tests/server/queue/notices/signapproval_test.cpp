#include "common/strutil.h"
#include "server/queue/notices/signapproval.h"
#include "tests/server/queue/queuefixture.h"

namespace {

constexpr const char* Token = "0123456789abcdef01234567";

class SignApprovalTest : public QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        // alice's mail needs carol's signature for local recipients and
        // bob's for remote ones.
        Write("monitor.cfg", "<database>\r\n<mailsign>\r\n<item>\r\n<mailsignname>approve</mailsignname>\r\n"
                             "<needmailsignmailbox>alice</needmailsignmailbox>\r\n"
                             "<remotemanagementmailbox>bob@other.com</remotemanagementmailbox>\r\n"
                             "<localmanagementmailbox>carol</localmanagementmailbox>\r\n</item>\r\n"
                             "</mailsign>\r\n</database>\r\n");
        LoadDeliverySettings();
    }
    // fields: more header lines; body without its terminator.
    StagedQueueMessage Submit(const std::string& from, const std::string& authUser,
                              const std::vector<std::string>& recipients, const std::string& fields = "",
                              const std::string& body = "reply\r\n") {
        return EnqueueMessage("Subject: test\r\n" + fields, body, recipients, from, authUser);
    }
    // Results of the status file's recipients and its flag.
    std::vector<RecipientState> Results(const StagedQueueMessage& m, int* flag = nullptr) {
        CQueueStatusFile file(m.statusPath);
        QueueStatus status;
        std::vector<QueueRecipient> recipients;
        EXPECT_TRUE(file.Load() && file.ReadStatus(status) && file.ReadRecipients(recipients));
        if (flag)
            *flag = status.flag;
        std::vector<RecipientState> out;
        for (const auto& r : recipients)
            out.push_back(r.result);
        return out;
    }
    // The reply address named in the manager's notice (From: accept, To: reject).
    std::string NoticeAddress(const std::string& mailbox, const char* field) {
        for (const auto& file : Messages(mailbox)) {
            std::string text = Read(file);
            if (text.find("mail signature notify") == std::string::npos &&
                text.find("=?utf-8?B?bWFpbCBzaWduYXR1cmUgbm90aWZ5?=") == std::string::npos)
                continue;
            size_t at = text.find(std::string("\r\n") + field + ": ");
            if (at == std::string::npos)
                continue;
            at += std::char_traits<char>::length(field) + 4;
            return text.substr(at, text.find("\r\n", at) - at);
        }
        return {};
    }
    size_t CopiesOf(const std::string& mailbox, const std::string& text) {
        size_t n = 0;
        for (const auto& file : Messages(mailbox))
            n += Read(file).find(text) != std::string::npos;
        return n;
    }
};

TEST(SignatureAddressTest, ReplyAddressesAndWhatIsNotOne) {
    SetProgramFolder(std::filesystem::temp_directory_path());
    std::string id = "1700000000.42.1234,S=2048";
    EXPECT_EQ("boss-accept-ll-1700000000.42.1234.s.2048-abc@d.org",
              SignatureReplyAddress("boss@d.org", true, false, id, "abc"));
    EXPECT_EQ("boss-reject-rr-1700000000.42.1234.s.2048-abc@d.org",
              SignatureReplyAddress("boss@d.org", false, true, id, "abc"));
    struct Case {
        const char* address;
        bool reply;
    } cases[] = {
        {"boss-accept-ll-1700000000.42.1234.s.2048-abc@d.org", true},
        {"BOSS-ACCEPT-LL-1700000000.42.1234.S.2048-ABC@D.ORG", true},
        {"boss-accept-rr-1.2.3.s.4-abc@d.org", true},
        {"boss-accept-reject-ll-1.2.3.s.4-abc@d.org", false}, // both tags
        {"boss-accept-lr-1.2.3.s.4-abc@d.org", false},        // no side
        {"boss-accept-ll-1.2.3.s.4-abc", false},              // no "@"
        {"boss-accept-ll-1.2.3.s.4@d.org", false},            // no token
        {"boss-accept-ll-..-abc@d.org", false},               // not a queue id
        {"boss-accept-ll-.hidden-abc@d.org", false},
        {"boss-accept-ll@d.org", false},
        {"boss@d.org", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reply, IsSignatureReplyAddress(c.address)) << c.address;
    EXPECT_EQ("boss-accept-ll-1.2.3.s.4@d.org", WithoutSignatureToken("boss-accept-ll-1.2.3.s.4-abc@d.org"));
}

TEST(SignatureCommentTest, CommentFromTheFirstPartOfAMultipartReply) {
    const std::string multipart =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: %s\r\n\r\n%s\r\n--b--\r\n";
    auto mime = [&](const char* encoding, const std::string& body) {
        char text[1024];
        std::snprintf(text, sizeof text, multipart.c_str(), encoding, body.c_str());
        return std::string(text);
    };
    struct Case {
        std::string reply;
        std::string comment;
    } cases[] = {
        // "%start comment%Not this week.\r\n%end comment%" in base64
        {mime("base64", "JXN0YXJ0IGNvbW1lbnQlTm90IHRoaXMgd2Vlay4NCiVlbmQgY29tbWVudCU="),
         "Not this week.\r\n"},
        {mime("quoted-printable", "x %start comment% a=3Db %end comment%"), " a=b "},
        {mime("7bit", "%start comment%%end comment%"), ""},
        {mime("7bit", "%end comment% %start comment%"), ""},
        {"Subject: single\r\n\r\n%start comment%plain%end comment%\r\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.comment, ExtractManagerComment(c.reply)) << c.reply;
}

TEST_F(SignApprovalTest, HeldUntilEachSideIsAcceptedByItsOwnManager) {
    auto held =
        Submit("alice@main.com", "alice@main.com", {"catchall@main.com", "x@far.org"}, "", "held\r\n");
    EXPECT_EQ(PassResult::Kept, Process(held));
    int flag = 0;
    EXPECT_EQ((std::vector<RecipientState>{RecipientState::Held, RecipientState::Held}),
              Results(held, &flag));
    EXPECT_EQ(QueueFlagHeld, flag);
    EXPECT_TRUE(Messages("catchall").empty());
    std::string accept = NoticeAddress("carol", "From");
    std::string remoteAccept = NoticeAddress("bob@other.com", "From");
    ASSERT_EQ(0u, accept.find("carol-accept-ll-" +
                              ReplaceAll(held.statusPath.filename().string(), ",S=", ".s.") + "-"));
    ASSERT_EQ(0u, remoteAccept.find("bob-accept-rr-"));
    EXPECT_EQ(ReplaceAll(accept, "-accept-", "-reject-"), NoticeAddress("carol", "To"));
    EXPECT_TRUE(Messages("carol").size() == 1 &&
                Read(Messages("carol")[0]).find("catchall@main.com") != std::string::npos);

    // Not a decision: a stranger, the manager without authentication, the
    // other side's manager, a wrong token. Each is delivered as mail to an
    // unknown address (the catch-all here) and changes nothing.
    std::string wrongToken =
        accept.substr(0, accept.rfind('-') + 1) + Token + accept.substr(accept.find('@'));
    struct Refused {
        const char* from;
        const char* authUser;
        std::string to;
    } refused[] = {{"alice@main.com", "alice@main.com", accept},
                   {"carol@main.com", "", accept},
                   {"bob@other.com", "bob@other.com", accept},
                   {"carol@main.com", "carol@main.com", wrongToken}};
    for (const auto& r : refused) {
        Process(Submit(r.from, r.authUser, {r.to}));
        EXPECT_EQ((std::vector<RecipientState>{RecipientState::Held, RecipientState::Held}),
                  Results(held, &flag))
            << r.from;
        EXPECT_EQ(QueueFlagHeld, flag);
    }
    EXPECT_EQ(PassResult::Kept, Process(held));
    EXPECT_EQ(0u, CopiesOf("catchall", "\r\n\r\nheld\r\n"));

    // carol accepts the local side: only the local recipient goes.
    auto reply = Submit("carol@main.com", "carol@main.com", {accept});
    EXPECT_EQ(PassResult::Finished, Process(reply));
    EXPECT_EQ((std::vector<RecipientState>{RecipientState::Signed, RecipientState::Held}),
              Results(held, &flag));
    EXPECT_EQ(QueueFlagSigned, flag);
    EXPECT_EQ(PassResult::Kept, Process(held, false));
    EXPECT_EQ(1u, CopiesOf("catchall", "\r\n\r\nheld\r\n"));
    EXPECT_EQ((std::vector<RecipientState>{RecipientState::Done, RecipientState::Held}),
              Results(held, &flag));
    EXPECT_EQ(QueueFlagHeld, flag);

    // A second decision on the side changes nothing, and is not mail either.
    size_t before = Messages("catchall").size();
    EXPECT_EQ(PassResult::Finished, Process(Submit("carol@main.com", "carol@main.com",
                                                   {ReplaceAll(accept, "-accept-", "-reject-")})));
    EXPECT_EQ(before, Messages("catchall").size());
    EXPECT_EQ((std::vector<RecipientState>{RecipientState::Done, RecipientState::Held}), Results(held));
}

TEST_F(SignApprovalTest, RejectedMailGoesBackToTheSenderWithTheComment) {
    auto held = Submit("alice@main.com", "", {"carol@main.com", "catchall@main.com"}, "", "held\r\n");
    Process(held);
    std::string reject = NoticeAddress("carol", "To");
    ASSERT_NE(std::string::npos, reject.find("-reject-ll-"));
    auto reply =
        Submit("carol@main.com", "carol@main.com", {reject},
               "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n",
               "--b\r\nContent-Type: text/plain\r\n\r\n%start comment%Too long.%end comment%\r\n--b--\r\n");
    EXPECT_EQ(PassResult::Finished, Process(reply));
    int flag = 0;
    EXPECT_EQ((std::vector<RecipientState>{RecipientState::Done, RecipientState::Done}),
              Results(held, &flag));
    EXPECT_EQ(QueueFlagSigned, flag);
    ASSERT_EQ(1u, Messages("alice").size());
    std::string rejection = Read(Messages("alice")[0]);
    EXPECT_EQ(0u, rejection.find("Return-Path: <postmaster@main.com>\r\n"));
    EXPECT_NE(std::string::npos, rejection.find("Hi! I am carol, who manage mail signature."));
    EXPECT_NE(std::string::npos,
              rejection.find("--- Below this line is return information of manager.\r\n\r\n"
                             "Too long."));
    EXPECT_EQ(PassResult::Finished, Process(held, false));
    EXPECT_EQ(1u,
              CopiesOf("carol", "mail signature notify") + CopiesOf("carol", "bWFpbCBzaWduYXR1cmUgbm90aWZ5"));
    EXPECT_EQ(0u, CopiesOf("catchall", "\r\n\r\nheld\r\n"));
    EXPECT_EQ(0u, CountFiles("status"));
    EXPECT_EQ(0u, CountFiles("todo"));
    EXPECT_EQ(0u, CountFiles("bounce"));
}

TEST_F(SignApprovalTest, AReplyWhileTheHeldMessageIsBusyIsTakenLater) {
    auto held = Submit("alice@main.com", "", {"catchall@main.com"}, "", "held\r\n");
    Process(held);
    std::string accept = NoticeAddress("carol", "From");
    auto reply = Submit("carol@main.com", "carol@main.com", {accept});
    ASSERT_TRUE(TryClaimQueueMessage(held.statusPath));
    EXPECT_EQ(PassResult::Kept, Process(reply));
    ReleaseQueueMessage(held.statusPath);
    EXPECT_EQ((std::vector<RecipientState>{RecipientState::Held}), Results(held));
    EXPECT_EQ(PassResult::Finished, Process(reply));
    EXPECT_EQ((std::vector<RecipientState>{RecipientState::Signed}), Results(held));
    EXPECT_EQ(PassResult::Finished, Process(held, false));
    EXPECT_EQ(1u, CopiesOf("catchall", "\r\n\r\nheld\r\n"));
}

} // namespace
