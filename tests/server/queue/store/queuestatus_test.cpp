#include "server/queue/store/queuestatus.h"
#include "server/queue/store/recordreserve.h"

#include "common/processsettings.h"
#include "server/foundation/logging.h"

#include "tests/server/queue/queuefixture.h"

using QueueStatusTest = QueueTest;

TEST_F(QueueStatusTest, LocalRecipientsComeFirstAndTextIsEscaped) {
    QueueEnvelope envelope;
    envelope.mailFrom = "a<b>&c@far.org";
    envelope.recipients = {"A@remote.net", "B@main.com", "C@remote.net", "D"};
    std::string text = FormatStatusFile("1.2.3,S=4", 100, 4, envelope, {false, true, false, true});
    auto at = [&](const char* s) { return text.find(s); };
    EXPECT_LT(at("B@main.com"), at("<rcptto>D<"));
    EXPECT_LT(at("<rcptto>D<"), at("A@remote.net"));
    EXPECT_LT(at("A@remote.net"), at("C@remote.net"));
    EXPECT_NE(std::string::npos, at("<mailfrom>a&lt;b&gt;&amp;c@far.org</mailfrom>\r\n"));
    EXPECT_NE(std::string::npos,
              at("<authed>0</authed>\r\n<authuser></authuser>\r\n<flag>0</flag>\r\n</status>\r\n\r\n"));

    std::filesystem::path path = m_folder / "status.xml";
    Write("status.xml", text);
    CQueueStatusFile file(path);
    ASSERT_TRUE(file.Load());
    QueueStatus status;
    ASSERT_TRUE(file.ReadStatus(status));
    EXPECT_EQ("a<b>&c@far.org", status.mailfrom);
    EXPECT_EQ(100u, status.createtime);
    EXPECT_EQ(0, status.flag);
    // Only the document changed: the file still says new.
    EXPECT_EQ(text, Read(path));
    ASSERT_TRUE(file.Save());
    EXPECT_NE(std::string::npos, Read(path).find("<flag>2</flag>"));
}

TEST_F(QueueStatusTest, AnAddressGivenTwiceInAnyCaseIsWrittenOnce) {
    QueueEnvelope envelope;
    envelope.recipients = {"alice@main.com", "far@remote.net", "ALICE@main.com", "Far@Remote.NET", "bob"};
    std::string text = FormatStatusFile("id", 1, 1, envelope, {true, false, true, false, true});
    auto count = [&](const char* s) {
        size_t n = 0;
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(3u, count("<rcpt>"));
    EXPECT_EQ(1u, count("<rcptto>alice@main.com</rcptto>"));
    EXPECT_EQ(1u, count("<rcptto>far@remote.net</rcptto>"));
}

TEST_F(QueueStatusTest, NullAndBareSendersAndMissingStatus) {
    QueueEnvelope envelope;
    envelope.recipients = {"x@main.com"};
    Write("a.xml", FormatStatusFile("id", 1, 1, envelope, {true}));
    CQueueStatusFile a(m_folder / "a.xml");
    QueueStatus status;
    ASSERT_TRUE(a.Load() && a.ReadStatus(status));
    EXPECT_EQ("#@[]", status.mailfrom);

    Write("b.xml",
          "<database>\r\n<status>\r\n<mailfrom>postmaster</mailfrom>\r\n</status>\r\n</database>\r\n");
    CQueueStatusFile b(m_folder / "b.xml");
    ASSERT_TRUE(b.Load() && b.ReadStatus(status));
    EXPECT_EQ("postmaster@main.com", status.mailfrom);

    Write("c.xml", "<database>\r\n</database>\r\n");
    CQueueStatusFile c(m_folder / "c.xml");
    ASSERT_TRUE(c.Load() && c.ReadStatus(status));
    EXPECT_EQ(0u, status.createtime);
    Write("d.xml", "<other/>");
    CQueueStatusFile d(m_folder / "d.xml");
    ASSERT_TRUE(d.Load());
    EXPECT_FALSE(d.ReadStatus(status));
}

TEST_F(QueueStatusTest, UpdateWritesResultsAndCommitsOfEachEntry) {
    // Two entries of one address (a file of an older writer): each keeps its own state.
    Write("s.xml", "<database>\r\n<status>\r\n<flag>0</flag>\r\n</status>\r\n\r\n"
                   "<rcpt>\r\n<rcptto>x@main.com</rcptto>\r\n<type>0</type>\r\n<result>0</result>\r\n"
                   "<info></info>\r\n</rcpt>\r\n"
                   "<rcpt>\r\n<rcptto>y@main.com</rcptto>\r\n<type>0</type>\r\n<result>0</result>\r\n"
                   "<info></info>\r\n</rcpt>\r\n"
                   "<rcpt>\r\n<rcptto>X@Main.com</rcptto>\r\n<type>0</type>\r\n<result>0</result>\r\n"
                   "<info></info>\r\n</rcpt>\r\n</database>\r\n");
    CQueueStatusFile file(m_folder / "s.xml");
    ASSERT_TRUE(file.Load());
    QueueStatus status;
    std::vector<QueueRecipient> recipients;
    ASSERT_TRUE(file.ReadStatus(status) && file.ReadRecipients(recipients));
    ASSERT_EQ(3u, recipients.size());
    recipients[0].result = RecipientState::Failed;
    recipients[1].result = RecipientState::Deferred;
    recipients[1].info = "<y@main.com>, later & more";
    // The files a record names are written under their temporary names
    // and synced before the record; one that is missing fails the record.
    const std::vector<std::string> commits = {(m_folder / "one").string(), (m_folder / "two").string()};
    recipients[1].commits = commits;
    recipients[2].result = RecipientState::Done;
    status.flag = 1;
    Write(".one.tmp", "first");
    std::string before = Read(m_folder / "s.xml");
    EXPECT_FALSE(file.UpdateRecipients(status, recipients));
    EXPECT_EQ(before, Read(m_folder / "s.xml"));
    EXPECT_FALSE(std::filesystem::exists(m_folder / ".s.xml.tmp"));
    Write(".two.tmp", "second");
    ASSERT_TRUE(file.UpdateRecipients(status, recipients));

    CQueueStatusFile again(m_folder / "s.xml");
    std::vector<QueueRecipient> read;
    ASSERT_TRUE(again.Load() && again.ReadStatus(status) && again.ReadRecipients(read));
    EXPECT_EQ(1, status.flag);
    ASSERT_EQ(3u, read.size());
    EXPECT_EQ(RecipientState::Failed, read[0].result);
    EXPECT_EQ(RecipientState::Deferred, read[1].result);
    EXPECT_EQ(RecipientState::Done, read[2].result);
    EXPECT_EQ("<y@main.com>, later & more", read[1].info);
    EXPECT_EQ(commits, read[1].commits);

    // Clearing the commits removes them from the file.
    read[1].commits.clear();
    ASSERT_TRUE(again.UpdateRecipients(status, read));
    EXPECT_EQ(std::string::npos, Read(m_folder / "s.xml").find("<commit>"));
}

TEST_F(QueueStatusTest, AnUnparsableStatusFileIsKeptInCorruptAndLoggedOnce) {
    SetLogFolder(m_folder / "logs");
    std::filesystem::create_directories(m_folder / "logs");
    ASSERT_TRUE(QueueLog.Open("queue.log"));
    struct Case {
        const char* what;
        std::chrono::hours age;
    } cases[] = {{"just written", std::chrono::hours(0)}, {"past the keep time", std::chrono::hours(24 * 6)}};
    for (const Case& c : cases) {
        auto m = Enqueue({"alice@main.com"});
        const std::string header = Read(m.headerPath), body = Read(m.msgPath);
        const std::string garbage = "<database>\r\n<status>\r\n<queueid>" + m.queueId;
        Write("queue/status/" + m.queueId, garbage);
        std::filesystem::last_write_time(m.statusPath, std::filesystem::file_time_type::clock::now() - c.age);
        for (int pass = 0; pass < 2; ++pass)
            Process(m);
        const auto corrupt = Queue() / "corrupt";
        EXPECT_EQ(garbage, Read(corrupt / (m.queueId + ".status"))) << c.what;
        EXPECT_EQ(header, Read(corrupt / (m.queueId + ".header"))) << c.what;
        EXPECT_EQ(body, Read(corrupt / (m.queueId + ".msg"))) << c.what;
        for (const auto& gone : {m.statusPath, m.headerPath, m.msgPath})
            EXPECT_FALSE(std::filesystem::exists(gone)) << c.what << " " << gone;
        EXPECT_TRUE(Messages("alice").empty()) << c.what;
        const std::string log = Read(m_folder / "logs" / "queue.log");
        size_t lines = 0;
        for (size_t at = log.find(m.queueId); at != std::string::npos; at = log.find(m.queueId, at + 1))
            ++lines;
        EXPECT_EQ(1u, lines) << c.what << "\n" << log;
    }
    QueueLog.Close();
}

// The room kept for records: a save into a spare holds exactly the record
// (the rest of the spare cut off, or the record would end in NUL bytes),
// each save uses up one spare (an ordinary record that finds room makes it
// again), none left fails without touching the file,
// and the spares are made again while there is room.
TEST_F(QueueStatusTest, ASaveIntoTheReserveHoldsTheRecordAndUsesUpOneSpare) {
    const std::filesystem::path folder = m_folder / "status";
    std::filesystem::create_directories(folder);
    QueueEnvelope envelope;
    envelope.recipients = {"far@remote.net"};
    Write("status/s", FormatStatusFile("id", 1, 1, envelope, {false}));
    KeepRecordReserve(folder);
    const int spares = CountRecordReserve(folder);
    ASSERT_GT(spares, 0);

    CQueueStatusFile file(folder / "s");
    QueueStatus status;
    std::vector<QueueRecipient> recipients;
    ASSERT_TRUE(file.Load() && file.ReadStatus(status) && file.ReadRecipients(recipients));
    status.flag = QueueFlagRetry;
    recipients[0].result = RecipientState::Done;
    // An ordinary record that finds room makes the used spare again.
    for (int n = 3; n > 0; --n) {
        recipients[0].info = "250 taken " + std::to_string(n);
        ASSERT_TRUE(file.UpdateRecipients(status, recipients));
        EXPECT_EQ(spares, CountRecordReserve(folder));
        ASSERT_TRUE(file.SaveInReserve());
        EXPECT_EQ(spares - 1, CountRecordReserve(folder));
        const std::string text = Read(folder / "s");
        EXPECT_EQ(file.GetDoc().GetDoc(), text);
        EXPECT_FALSE(IsCutOffStatusText(text));
    }
    for (int n = spares - 1; n > 0; --n) {
        ASSERT_TRUE(file.SaveInReserve());
        EXPECT_EQ(n - 1, CountRecordReserve(folder));
        EXPECT_EQ(file.GetDoc().GetDoc(), Read(folder / "s"));
    }
    const std::string last = Read(folder / "s");
    EXPECT_FALSE(file.SaveInReserve());
    EXPECT_EQ(last, Read(folder / "s"));
    EXPECT_FALSE(std::filesystem::exists(folder / ".s.tmp"));

    KeepRecordReserve(folder);
    EXPECT_EQ(spares, CountRecordReserve(folder));
    CQueueStatusFile again(folder / "s");
    std::vector<QueueRecipient> read;
    ASSERT_TRUE(again.Load() && again.ReadRecipients(read));
    EXPECT_EQ(RecipientState::Done, read[0].result);
    EXPECT_EQ("250 taken 1", read[0].info);
}
