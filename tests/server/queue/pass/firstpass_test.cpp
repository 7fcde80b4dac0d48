// The first pass as one transaction: what it writes is recorded before it is
// published, so a pass that dies on either side of the record neither loses
// nor doubles a copy.
#include <sys/wait.h>
#include <unistd.h>

#include "server/queue/pass/firstpass.h"
#include "server/queue/store/queuestatus.h"
#include "tests/server/queue/queuefixture.h"

namespace {

class FirstPassTest : public QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        Write("filter.cfg",
              "<database>\r\n<filter>\r\n<item><filtername>copy</filtername>"
              "<filterfield>Subject</filterfield><filtertype>contain</filtertype>"
              "<filtercontent>please copy</filtercontent><action>2</action>"
              "<deliverto>1</deliverto><delivertoaddr>carol@main.com</delivertoaddr>"
              "<continue>1</continue><enable>1</enable></item>\r\n</filter>\r\n</database>\r\n");
        LoadDeliverySettings();
    }

    // Runs the first pass of m in a child process that dies (no clean-up of
    // any kind) right after the pass's record, or just before it.
    void DieInFirstPass(const StagedQueueMessage& m, bool afterRecord) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CQueueStatusFile file(m.statusPath);
            QueueStatus status;
            std::vector<QueueRecipient> recipients;
            if (!file.Load() || !file.ReadStatus(status) || !file.ReadRecipients(recipients))
                ::_exit(2);
            FirstPassMessage first = StartFirstPass(status, recipients, m.headerPath, m.msgPath);
            RunFirstPassSteps(first);
            CDeliveryCommit& settled = SettleFirstPass(first);
            if (settled.Files().empty())
                ::_exit(3);
            QueueStatus inProgress = status;
            inProgress.flag = QueueFlagInProgress;
            if (afterRecord && !file.RecordCommit(inProgress, recipients, settled))
                ::_exit(4);
            ::_exit(0);
        }
        int status = -1;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(0, WEXITSTATUS(status));
    }
};

} // namespace

TEST_F(FirstPassTest, ACrashOnEitherSideOfTheRecordLeavesOneCopy) {
    for (bool afterRecord : {false, true}) {
        SCOPED_TRACE(afterRecord ? "after the record" : "before the record");
        auto m = EnqueueMessage("Subject: please copy\r\n", "text\r\n", {"alice@main.com"});
        DieInFirstPass(m, afterRecord);
        // Nothing of the pass is out before its record was completed.
        EXPECT_TRUE(Messages("carol").empty());
        EXPECT_EQ(afterRecord, Read(m.statusPath).find("<commit>") != std::string::npos);
        // The next pass (after a restart) completes the recorded commit or
        // makes the pass again; either way one copy, and alice gets hers.
        PrepareQueueAtStartup(Queue());
        EXPECT_EQ(PassResult::Finished, Process(m));
        DrainQueue();
        EXPECT_EQ(1u, Messages("carol").size());
        EXPECT_EQ(1u, Messages("alice").size());
        EXPECT_EQ(0u, CountFiles("status"));
        for (const char* user : {"alice", "carol"})
            for (const auto& file : Messages(user))
                std::filesystem::remove(file);
    }
}
