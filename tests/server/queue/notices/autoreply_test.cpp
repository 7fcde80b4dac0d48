#include "server/queue/notices/autoreply.h"

#include <atomic>
#include <thread>

#include "tests/server/queue/noticefixture.h"

namespace {

using AutoReplyTest = NoticeTest;

TEST_F(AutoReplyTest, AutomaticAndListMailIsNeverAnswered) {
    struct Case {
        const char* header;
        bool automatic;
    } cases[] = {
        {"Subject: hi\r\n", false},
        {"Auto-Submitted: no\r\n", false},
        {"Auto-Submitted:  No ; note\r\n", false},
        {"Precedence: first-class\r\n", false},
        {"Auto-Submitted: auto-replied\r\n", true},
        {"auto-submitted: Auto-Generated; by=robot\r\n", true},
        {"Auto-Submitted: no\r\nAuto-Submitted: auto-generated\r\n", true},
        {"Precedence: bulk\r\n", true},
        {"Precedence: LIST\r\n", true},
        {"Precedence: junk\r\n", true},
        {"List-Id: <team.lists.far.org>\r\n", true},
        {"List-Unsubscribe: <mailto:leave@far.org>\r\n", true},
        {"List-Post: <mailto:team@far.org>\r\n", true},
        {"X-List-Idea: none\r\n", false},
        // Fields of the body are not the header's.
        {"Subject: hi\r\n\r\nList-Id: <x>\r\nPrecedence: bulk\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.automatic,
                  IsAutomaticOrListMail(std::string("Received: from test\r\n") + c.header + "\r\n"))
            << c.header;
}

TEST_F(AutoReplyTest, OneReplyPerSenderWithTheNullSenderAndNoneToAutomaticMail) {
    WriteUserInfo("alice", "<autoreply>\r\n<content>" + Base64Value(".away\r\nback soon") + "</content>\r\n" +
                               "</autoreply>\r\n");
    auto first = EnqueueMessage("Received: from test\r\nSubject: =?utf-8?B?SGk=?=\r\n", "Hello\r\n",
                                {"alice@main.com"}, "carol@main.com");
    EXPECT_EQ(PassResult::Finished, Process(first));
    DrainQueue();
    ASSERT_EQ(1u, Messages("carol").size());
    const std::string reply = Read(Messages("carol")[0]);
    EXPECT_EQ(0u, reply.find(
                      "Return-Path: <>\r\nDelivered-To: carol@main.com\r\n"
                      "Delivered-To: alice@main.com\r\nFrom: alice@main.com\r\nTo: carol@main.com\r\nDate: "))
        << reply;
    EXPECT_NE(std::string::npos,
              reply.find("\r\nSubject: [Auto-Reply] =?utf-8?B?SGk=?=\r\n"
                         "Auto-Submitted: auto-replied\r\n\r\n..away\r\nback soon\r\n\r\n.\r\n"))
        << reply;

    // The same sender (any case) again, automatic or list mail, the null
    // sender, the mailbox itself and the bounce address: no reply.
    struct Mail {
        const char* from;
        const char* header;
    } none[] = {{"Carol@Main.com", ""},
                {"bob@other.com", "Auto-Submitted: auto-replied\r\n"},
                {"bob@other.com", "Precedence: bulk\r\n"},
                {"bob@other.com", "List-Id: <team.other.com>\r\n"},
                {"", ""},
                {"alice@main.com", ""},
                {"postmaster@main.com", ""}};
    for (const Mail& mail : none)
        EXPECT_EQ(
            PassResult::Finished,
            Process(EnqueueMessage(std::string("Received: from test\r\nSubject: again\r\n") + mail.header,
                                   "Hello\r\n", {"alice@main.com"}, mail.from)));
    DrainQueue();
    EXPECT_EQ(1u, Messages("carol").size());
    EXPECT_EQ(0u, Messages("bob@other.com").size());
    EXPECT_EQ(0u, Messages("catchall").size()); // postmaster's mail would land there
    EXPECT_EQ(8u, Messages("alice").size());
    EXPECT_EQ(0u, CountFiles("status"));
}

TEST_F(AutoReplyTest, ReplyPeriodAndDefaultText) {
    const long long now = std::time(nullptr);
    struct Case {
        long long start, end;
        int result;
    } cases[] = {
        {0, 0, 0},
        {now - 60, now + 3600, 0},
        {now + 3600, 0, 0}, // only a start date: no period
        {now + 3600, now + 7200, -1},
        {now - 7200, now - 3600, -1},
    };
    int number = 0;
    for (const Case& c : cases) {
        WriteUserInfo("alice", "<autoreply>\r\n<startdate>" + std::to_string(c.start) +
                                   "</startdate>\r\n<enddate>" + std::to_string(c.end) +
                                   "</enddate>\r\n</autoreply>\r\n");
        std::string reason;
        const std::string sender = "s" + std::to_string(number++) + "@far.org";
        EXPECT_EQ(c.result, SendAutoReply({}, "alice@main.com", sender, HeaderCopy("Subject: x\r\n"),
                                          Home("alice"), reason))
            << c.start << " " << c.end;
        EXPECT_EQ(c.result == 0 ? "" : "today isn't in reply date", reason);
    }
    // The replies to remote senders wait in the queue while offline.
    WaitForQueueIdle(10000);
    ASSERT_EQ(3u, CountFiles("msg"));
    for (const auto& file : QueueFiles("msg"))
        EXPECT_EQ("your mail message has been received.\r\n\r\n.\r\n", Read(file));
    for (const auto& file : QueueFiles("status"))
        EXPECT_NE(std::string::npos, Read(file).find("<mailfrom>#@[]</mailfrom>"));
}

TEST_F(AutoReplyTest, ReplyRecordClaimsOncePerIntervalAcrossThreads) {
    std::filesystem::create_directories(Home("alice"));
    const std::time_t now = std::time(nullptr);
    std::atomic<int> claimed = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { claimed += ClaimAutoReply(Home("alice"), "ann@far.org", now) ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(1, claimed);
    EXPECT_FALSE(ClaimAutoReply(Home("alice"), "ANN@far.org", now + AutoReplyInterval - 1));
    EXPECT_TRUE(ClaimAutoReply(Home("alice"), "other@far.org", now));
    EXPECT_TRUE(ClaimAutoReply(Home("alice"), "ann@far.org", now + AutoReplyInterval));
    ReleaseAutoReply(Home("alice"), "Ann@far.org");
    EXPECT_TRUE(ClaimAutoReply(Home("alice"), "ann@far.org", now + AutoReplyInterval));

    // A flood of senders keeps the record small: the oldest lines go.
    std::string flood;
    for (int i = 0; i < 1005; ++i)
        flood += "f" + std::to_string(i) + "@far.org\t" + std::to_string(now) + "\r\n";
    Write("store/alice/autoreply.dat", flood);
    ASSERT_TRUE(ClaimAutoReply(Home("alice"), "last@far.org", now));
    const std::string record = Read(Home("alice") / "autoreply.dat");
    EXPECT_EQ(1000, std::count(record.begin(), record.end(), '\n'));
    EXPECT_EQ(std::string::npos, record.find("\nf5@far.org\t"));
    EXPECT_TRUE(record.starts_with("f6@far.org\t"));
    EXPECT_TRUE(record.ends_with("last@far.org\t" + std::to_string(now) + "\r\n"));
    EXPECT_FALSE(ClaimAutoReply(Home("alice"), "f1004@far.org", now));
}

} // namespace
