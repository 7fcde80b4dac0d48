#include "server/queue/pass/unrecordedresults.h"

#include "tests/server/queue/queuefixture.h"

using UnrecordedResultsTest = QueueTest;

// Results a full disk kept in memory are written at the stop, with the flag
// their record was to carry; a record that is now another message's (the
// kept one was removed and its name came back) is left as it is.
TEST_F(UnrecordedResultsTest, TheStopWritesWhatWasKeptIntoItsOwnMessageOnly) {
    const std::filesystem::path folder = m_folder / "status";
    std::filesystem::create_directories(folder);
    QueueEnvelope envelope;
    envelope.recipients = {"first@remote.net", "second@remote.net"};
    for (const char* name : {"a", "b"})
        Write(std::string("status/") + name, FormatStatusFile(name, 10, 1, envelope, {false, false}));
    auto keep = [&](const char* name, const std::string& queueid) {
        CQueueStatusFile file(folder / name);
        QueueStatus status;
        std::vector<QueueRecipient> recipients;
        ASSERT_TRUE(file.Load() && file.ReadStatus(status) && file.ReadRecipients(recipients));
        status.queueid = queueid;
        recipients[0].result = RecipientState::Done;
        recipients[0].info = "250 taken";
        recipients[1].result = RecipientState::Deferred;
        KeepUnrecordedResults(folder / name, status, QueueFlagRetry, recipients, false, true);
    };
    keep("a", "a");
    keep("b", "an earlier b");
    const std::string b = Read(folder / "b");

    EXPECT_EQ(0u, RecordUnrecordedResults());
    CQueueStatusFile a(folder / "a");
    QueueStatus status;
    std::vector<QueueRecipient> read;
    ASSERT_TRUE(a.Load() && a.ReadStatus(status) && a.ReadRecipients(read));
    EXPECT_EQ(QueueFlagRetry, status.flag);
    ASSERT_EQ(2u, read.size());
    EXPECT_EQ(RecipientState::Done, read[0].result);
    EXPECT_EQ("250 taken", read[0].info);
    EXPECT_EQ(RecipientState::Deferred, read[1].result);
    EXPECT_EQ(b, Read(folder / "b"));

    // Written once: nothing is kept any more, so a later pass starts from the file.
    std::vector<QueueRecipient> fresh = read;
    fresh[0].result = RecipientState::Pending;
    ApplyUnrecordedResults(folder / "a", status, fresh);
    EXPECT_EQ(RecipientState::Pending, fresh[0].result);
}
