#include "server/adminsvc/queuelist.h"

#include "server/foundation/queuestatistics.h"
#include "server/queue/store/queuefiles.h"
#include "tests/server/queue/queuefixture.h"

namespace fs = std::filesystem;

namespace {

TEST(QueueId, OnlyTheWritersNamesPass) {
    const std::pair<const char*, bool> cases[] = {
        {"1700000000.42.7,S=1234", true},
        {"1.0.0,S=0", true},
        {"", false},
        {"1700000000.42.7", false},
        {"1700000000.42.7,S=", false},
        {"1700000000.42.7,S=12x", false},
        {"../status/1700000000.42.7,S=1", false},
        {"1700000000.42.7,S=1/..", false},
        {".1700000000.42.7,S=1", false},
        {"1700000000.42.7,S=1.tmp", false},
        {"a.b.c,S=1", false},
    };
    for (const auto& [id, valid] : cases)
        EXPECT_EQ(valid, IsQueueId(id)) << id;
    EXPECT_FALSE(IsQueueId(std::string(125, '1') + ".1.1,S=1"));
}

class QueueAdminTest : public QueueTest {
  protected:
    // Copies of one queued message's status file under n made-up ids.
    void FillQueue(size_t n) {
        StagedQueueMessage m = Enqueue({"alice@main.com"});
        std::string status = Read(m.statusPath);
        fs::remove(m.statusPath);
        for (size_t i = 0; i < n; ++i)
            Write("queue/status/" + std::to_string(1000 + i) + ".1.1,S=10", status);
    }
    std::string StatusText(const std::string& from, const std::vector<std::string>& recipients) {
        std::string text =
            "<database>\r\n<status>\r\n<createtime>100</createtime>\r\n<retrytime>200</retrytime>\r\n"
            "<mailsize>300</mailsize>\r\n<mailfrom>" +
            from + "</mailfrom>\r\n<flag>1</flag>\r\n</status>\r\n";
        for (const std::string& r : recipients)
            text += "<rcpt>\r\n<rcptto>" + r + "</rcptto>\r\n<result>0</result>\r\n</rcpt>\r\n";
        return text + "</database>\r\n";
    }
};

TEST_F(QueueAdminTest, TheListStopsAfter302EntriesAndSaysSo) {
    const std::pair<size_t, std::pair<size_t, bool>> cases[] = {
        {301, {301, false}}, {302, {302, true}}, {400, {302, true}}};
    for (const auto& [queued, expected] : cases) {
        fs::remove_all(Queue() / "status");
        fs::create_directories(Queue() / "status");
        FillQueue(queued);
        std::vector<QueueListEntry> entries;
        EXPECT_EQ(expected.second, ListQueueMessages(entries)) << queued;
        EXPECT_EQ(expected.first, entries.size()) << queued;
    }
}

TEST_F(QueueAdminTest, EntriesShowTheStoredSenderAndCutRecipientLists) {
    const std::string longOne = std::string(240, 'a') + "@far.org"; // 248 characters
    const std::string tooLong = std::string(242, 'a') + "@far.org"; // 250 characters
    Write("queue/status/1.1.1,S=1", StatusText("postmaster", {"alice@main.com", "bob@other.com"}));
    Write("queue/status/2.1.1,S=1", StatusText("a@far.org", {tooLong}));
    Write("queue/status/3.1.1,S=1", StatusText("a@far.org", {longOne, "x@far.org"}));
    Write("queue/status/4.1.1,S=1", StatusText("a@far.org", {"x@far.org", longOne}));
    Write("queue/status/5.1.1,S=1", "not xml at all");
    Write("queue/status/.6.1.1,S=1", StatusText("hidden@far.org", {"x@far.org"}));
    Write("queue/status/stray", StatusText("stray@far.org", {"x@far.org"}));
    std::vector<QueueListEntry> entries;
    EXPECT_FALSE(ListQueueMessages(entries));
    ASSERT_EQ(4u, entries.size());
    EXPECT_EQ("1.1.1,S=1", entries[0].id);
    EXPECT_EQ("postmaster", entries[0].mailfrom);
    EXPECT_EQ("alice@main.com; bob@other.com", entries[0].rcptto);
    EXPECT_EQ(100u, entries[0].createtime);
    EXPECT_EQ(200u, entries[0].retrytime);
    EXPECT_EQ(300u, entries[0].mailsize);
    EXPECT_EQ(1, entries[0].flag);
    EXPECT_EQ("; ...", entries[1].rcptto);
    EXPECT_EQ(longOne + "; ...", entries[2].rcptto);
    EXPECT_EQ("x@far.org; ...", entries[3].rcptto);
    // Listing changes nothing.
    EXPECT_EQ(StatusText("postmaster", {"alice@main.com", "bob@other.com"}),
              Read(Queue() / "status/1.1.1,S=1"));
}

TEST_F(QueueAdminTest, OneMessageIsReadAndDeletedByItsIdOnly) {
    StagedQueueMessage m = Enqueue({"alice@main.com"}, "the body\r\n");
    std::string text;
    EXPECT_TRUE(ReadQueueMessage(m.queueId, text));
    EXPECT_EQ(Read(m.headerPath) + Read(m.msgPath), text);
    for (const std::string& bad :
         {std::string(), "../header/" + m.queueId, m.queueId + "/", std::string("..")})
        EXPECT_FALSE(ReadQueueMessage(bad, text)) << bad;
    EXPECT_FALSE(DeleteQueueMessage("../status/" + m.queueId));
    EXPECT_FALSE(DeleteQueueMessage("9.9.9,S=9"));

    // Not under the worker that delivers it.
    ASSERT_TRUE(TryClaimQueueMessage(m.statusPath));
    EXPECT_FALSE(DeleteQueueMessage(m.queueId));
    EXPECT_TRUE(fs::exists(m.statusPath));
    ReleaseQueueMessage(m.statusPath);

    EXPECT_TRUE(DeleteQueueMessage(m.queueId));
    for (const fs::path& p : {m.statusPath, m.headerPath, m.msgPath})
        EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_FALSE(ReadQueueMessage(m.queueId, text));
}

TEST_F(QueueAdminTest, EmptyingTheQueueLeavesWorkInProgressAndTheSmsQueue) {
    StagedQueueMessage a = Enqueue({"alice@main.com"});
    StagedQueueMessage b = Enqueue({"carol@main.com"});
    StagedQueueMessage busy = Enqueue({"carol@main.com"});
    fs::create_directories(Queue() / "vexo");
    Write("queue/vexo/1.1.1", "sms");
    Write("queue/header/.spool-of-a-session", "half");
    Write("queue/todo/1.1.1.5.copy", "work");
    ASSERT_TRUE(TryClaimQueueMessage(busy.statusPath));
    EXPECT_FALSE(DeleteQueueMessage("")); // one stayed: not everything went
    ReleaseQueueMessage(busy.statusPath);
    for (const fs::path& p : {a.statusPath, a.headerPath, a.msgPath, b.statusPath, b.msgPath})
        EXPECT_FALSE(fs::exists(p)) << p;
    for (const fs::path& p : {busy.statusPath, busy.msgPath, Queue() / "vexo/1.1.1",
                              Queue() / "header/.spool-of-a-session", Queue() / "todo/1.1.1.5.copy"})
        EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(DeleteQueueMessage(""));
    EXPECT_EQ(0u, CountFiles("status"));
}

TEST_F(QueueAdminTest, CountersMoveWithDeliveriesAndReset) {
    ResetQueueStatistics();
    ResetDeliveryStatistics();
    StagedQueueMessage m = Enqueue({"alice@main.com", "nobody@other.com"});
    Process(m);
    WaitForQueueIdle(10000); // the bounce to the sender
    DeliveryStatistics d = GetDeliveryStatistics();
    EXPECT_EQ(2u, d.deliverylocaltotal);
    EXPECT_EQ(1u, d.deliverylocalfailure);
    EXPECT_GT(d.deliverylocalbytes, 0.0);
    EXPECT_EQ(d.deliverylocaltotal + d.deliveryremotetotal, d.deliverytotal);
    EXPECT_EQ(d.deliverylocalfailure + d.deliveryremotefailure, d.deliveryfailure);
    EXPECT_EQ(1u, GetQueueStatistics().bouncemailtotal);

    ResetDeliveryStatistics();
    d = GetDeliveryStatistics();
    EXPECT_EQ(0u, d.deliverytotal);
    EXPECT_EQ(0.0, d.deliverybytes);
    EXPECT_EQ(1u, GetQueueStatistics().bouncemailtotal); // each group on its own
    ResetQueueStatistics();
    EXPECT_EQ(0u, GetQueueStatistics().bouncemailtotal);
}

} // namespace
