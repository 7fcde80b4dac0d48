// When a queue pass sends the failure notice, and what it holds.
#include <atomic>
#include <mutex>

#include "server/queue/servermail/systemmail.h"
#include "tests/server/queue/queuefixture.h"

namespace {

struct Notice {
    std::string sender, recipient, text;
};

class QueueBounceTest : public QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        SetSystemMailQueueWriter([this](const std::string& sender, const std::string& recipient,
                                        const std::string& header, const std::string& body) {
            std::lock_guard lock(m_lock);
            m_notices.push_back({sender, recipient, header + body});
            return true;
        });
    }
    void TearDown() override {
        SetSystemMailQueueWriter(nullptr);
        QueueTest::TearDown();
    }
    std::vector<Notice> Notices() {
        std::lock_guard lock(m_lock);
        return m_notices;
    }
    void BlockInbox(const std::string& user) {
        std::filesystem::create_directories(m_folder / "store" / user);
        Write("store/" + user + "/INBOX", "not a folder");
    }
    void UnblockInbox(const std::string& user) {
        std::filesystem::remove(m_folder / "store" / user / "INBOX");
    }
    // A message first queued long before the keep time.
    void MakeOld(const StagedQueueMessage& m) {
        std::string status = Read(m.statusPath);
        auto at = status.find("<createtime>");
        auto end = status.find("</createtime>");
        status.replace(at, end - at, "<createtime>1000");
        Write("queue/status/" + m.queueId, status);
    }

    std::mutex m_lock;
    std::vector<Notice> m_notices;
};

} // namespace

TEST_F(QueueBounceTest, FailedRecipientIsReportedOnceTheMessageIsFinished) {
    BlockInbox("alice");
    auto m = Enqueue({"alice@main.com", "nobody@other.com", "carol@main.com"});
    // alice waits for a retry: no notice yet, although nobody@ failed for good.
    EXPECT_EQ(PassResult::Kept, Process(m));
    EXPECT_TRUE(Notices().empty());
    UnblockInbox("alice");
    EXPECT_EQ(PassResult::Finished, Process(m));
    ASSERT_EQ(1u, Notices().size());
    Notice n = Notices()[0];
    EXPECT_EQ(NullSender, n.sender);
    EXPECT_EQ("sender@far.org", n.recipient);
    EXPECT_NE(std::string::npos, n.text.find("<nobody@other.com>, sorry, no mailbox here by that name."));
    for (const char* delivered : {"<alice@main.com>", "<carol@main.com>"})
        EXPECT_EQ(std::string::npos, n.text.find(delivered)) << delivered;
    EXPECT_EQ(std::string::npos, n.text.find("not going to try again"));
    EXPECT_NE(std::string::npos, n.text.find("Subject: test\r\n"));
    EXPECT_EQ(1u, Messages("alice").size());
}

TEST_F(QueueBounceTest, WhichPassesSendANotice) {
    struct Case {
        const char* name;
        std::vector<std::string> recipients;
        const char* from;
        bool old;
        PassResult result;
        size_t notices;
        const char* text; // in the notice
    } cases[] = {
        {"all delivered", {"carol@main.com"}, "sender@far.org", false, PassResult::Finished, 0, ""},
        {"failed for good",
         {"nobody@other.com"},
         "sender@far.org",
         false,
         PassResult::Finished,
         1,
         "<nobody@other.com>, "},
        // Remote mail waits while offline; past the keep time it is given up.
        {"deferred", {"someone@remote.net"}, "sender@far.org", false, PassResult::Kept, 0, ""},
        {"given up",
         {"someone@remote.net"},
         "sender@far.org",
         true,
         PassResult::Finished,
         1,
         "\r\nI'm not going to try again; the message live in queue too long "
         "time.\r\nthe server doesn't connect to internet"},
        // A notice about a notice is dropped: notices cannot loop.
        {"null sender", {"nobody@other.com"}, "", false, PassResult::Finished, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_notices.clear();
        auto m = Enqueue(c.recipients, "Hello\r\n", c.from);
        if (c.old)
            MakeOld(m);
        EXPECT_EQ(c.result, Process(m));
        ASSERT_EQ(c.notices, Notices().size());
        if (c.notices) {
            EXPECT_EQ(NullSender, Notices()[0].sender);
            EXPECT_NE(std::string::npos, Notices()[0].text.find(c.text));
        }
        if (c.result != PassResult::Finished)
            RemoveQueuedMessage(m.statusPath, m.headerPath, m.msgPath);
    }
}

TEST_F(QueueBounceTest, ANoticeThatCannotBeWrittenKeepsTheMessage) {
    std::atomic<bool> room{false};
    SetSystemMailQueueWriter(
        [&](const std::string&, const std::string&, const std::string& header, const std::string& body) {
            if (room) {
                std::lock_guard lock(m_lock);
                m_notices.push_back({"", "", header + body});
            }
            return room.load();
        });
    auto m = Enqueue({"alice@main.com", "nobody@other.com"});
    EXPECT_EQ(PassResult::Kept, Process(m));
    EXPECT_EQ(1u, Messages("alice").size());
    // The next pass tells the sender, from the results kept, and delivers nothing again.
    room = true;
    EXPECT_EQ(PassResult::Finished, Process(m));
    ASSERT_EQ(1u, Notices().size());
    EXPECT_NE(std::string::npos, Notices()[0].text.find("<nobody@other.com>, sorry, no mailbox here"));
    EXPECT_EQ(std::string::npos, Notices()[0].text.find("<alice@main.com>"));
    EXPECT_EQ(1u, Messages("alice").size());
    EXPECT_EQ(0u, CountFiles("status"));
}
