#include "server/queue/store/queuewriter.h"

#include "server/queue/store/deliverycommit.h"

#include "common/filestem.h"
#include "server/foundation/logging.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "tests/server/queue/queuefixture.h"

using QueueWriterTest = QueueTest;

TEST_F(QueueWriterTest, ThreeFilesUnderOneIdAndNoWorkFilesLeft) {
    std::filesystem::path spool = m_folder / "spool";
    Write("spool", "from the spool\r\n.\r\n");
    QueueMessageSource source;
    source.headerText = "Subject: s\r\n\r\n";
    source.bodyBuffer = "in memory\r\n";
    source.spoolPath = spool;
    QueueEnvelope envelope;
    envelope.mailFrom = "a@far.org";
    envelope.authenticated = true;
    envelope.authUser = "alice";
    envelope.recipients = {"r@remote.net", "alice@main.com"};
    StagedQueueMessage staged;
    ASSERT_TRUE(StageQueueMessage(Queue(), source, 42, envelope, IsLocalAddress, staged,
                                  DeliveryContext::Immediate()));
    EXPECT_FALSE(std::filesystem::exists(staged.statusPath)); // nothing visible before publishing
    ASSERT_TRUE(PublishQueueMessage(staged));
    EXPECT_EQ("Subject: s\r\n\r\n", Read(staged.headerPath));
    EXPECT_EQ("in memory\r\nfrom the spool\r\n.\r\n", Read(staged.msgPath));
    std::string status = Read(staged.statusPath);
    EXPECT_NE(std::string::npos, status.find("<authed>1</authed>\r\n<authuser>alice</authuser>"));
    EXPECT_LT(status.find("alice@main.com"), status.find("r@remote.net"));
    EXPECT_NE(std::string::npos, staged.queueId.find(",S=42"));
    for (const char* sub : {"status", "header", "msg"})
        EXPECT_EQ(1u, CountFiles(sub)) << sub;
}

TEST_F(QueueWriterTest, FailuresLeaveNothingAndNeverReplaceAMessage) {
    QueueMessageSource source;
    source.headerText = "Subject: s\r\n\r\n";
    source.spoolPath = m_folder / "missing-spool";
    QueueEnvelope envelope;
    envelope.recipients = {"alice@main.com"};
    StagedQueueMessage staged;
    // An unreadable spool file is a failure, not a shorter message.
    EXPECT_FALSE(StageQueueMessage(Queue(), source, 1, envelope, IsLocalAddress, staged,
                                   DeliveryContext::Immediate()));
    // A queue folder that cannot be made (a missing one is made).
    source.spoolPath.clear();
    Write("plain-file", "x");
    EXPECT_FALSE(StageQueueMessage(m_folder / "plain-file" / "queue", source, 1, envelope, IsLocalAddress,
                                   staged, DeliveryContext::Immediate()));
    EXPECT_TRUE(StageQueueMessage(m_folder / "fresh", source, 1, envelope, IsLocalAddress, staged,
                                  DeliveryContext::Immediate()));
    DiscardQueueMessage(staged);
    for (const char* sub : {"status", "header", "msg"})
        EXPECT_EQ(0u, CountFiles(sub)) << sub;

    // Publishing onto an existing name fails, keeps the existing file and
    // takes back what was written for the message.
    ASSERT_TRUE(StageQueueMessage(Queue(), source, 1, envelope, IsLocalAddress, staged,
                                  DeliveryContext::Immediate()));
    Write("queue/status/" + staged.queueId, "other message");
    EXPECT_FALSE(PublishQueueMessage(staged));
    EXPECT_EQ("other message", Read(staged.statusPath));
    EXPECT_EQ(0u, CountFiles("header"));
    EXPECT_EQ(0u, CountFiles("msg"));
}

TEST_F(QueueWriterTest, StartupRecoversEveryInterruptedPass) {
    QueueEnvelope envelope;
    envelope.recipients = {"alice@main.com"};
    auto flagged = [&](const std::string& flag) {
        std::string text = FormatStatusFile("id", 1, 1, envelope, {true});
        return text.replace(text.find("<flag>0</flag>"), 14, "<flag>" + flag + "</flag>");
    };
    auto message = [&](const std::string& name, const std::string& flag) {
        Write("queue/status/" + name, flagged(flag));
        Write("queue/header/" + name, "Subject: s\r\n\r\n");
        Write("queue/msg/" + name, "hello\r\n.\r\n");
    };
    for (int i = 0; i < 600; ++i)
        message("m" + std::to_string(i), "2");
    message("x02", "02");
    message("x3", "3");
    Write("queue/status/.half.tmp", "partial");
    Write("queue/msg/.writing.tmp", "an SMTP session of this run");
    Write("queue/todo/leftover", "copy");
    Write("queue/todo/in-use", "copy");
    for (const char* old : {"todo/leftover", "status/.half.tmp"})
        std::filesystem::last_write_time(Queue() / old, std::filesystem::file_time_type::clock::now() -
                                                            std::chrono::hours(1));
    PrepareQueueAtStartup(Queue());
    EXPECT_NE(std::string::npos, Read(Queue() / "status" / "m0").find("<flag>1</flag>"));
    EXPECT_NE(std::string::npos, Read(Queue() / "status" / "m599").find("<flag>1</flag>"));
    EXPECT_NE(std::string::npos, Read(Queue() / "status" / "x02").find("<flag>02</flag>"));
    EXPECT_NE(std::string::npos, Read(Queue() / "status" / "x3").find("<flag>3</flag>"));
    // Only work files of an earlier run go; this run's may be in use.
    EXPECT_FALSE(std::filesystem::exists(Queue() / "status" / ".half.tmp"));
    EXPECT_TRUE(std::filesystem::exists(Queue() / "msg" / ".writing.tmp"));
    EXPECT_FALSE(std::filesystem::exists(Queue() / "todo" / "leftover"));
    EXPECT_TRUE(std::filesystem::exists(Queue() / "todo" / "in-use"));
}

TEST_F(QueueWriterTest, StartupPublishesRecordedQueueCopiesInsteadOfRemovingThem) {
    // A crash after a group delivery recorded its queued copy for the members
    // but before the copy's files were renamed into place.
    auto m = Enqueue({"team@main.com"});
    StagedQueueMessage copy;
    {
        // Staged for a delivery's commit: all three files are temporary.
        CDeliveryCommit commit;
        QueueMessageSource source;
        source.headerText = "Delivered-To: team@main.com\r\nSubject: test\r\n\r\n";
        source.bodyBuffer = "Hello\r\n.\r\n";
        QueueEnvelope envelope;
        envelope.recipients = {"alice", "bob@other.com"};
        ASSERT_TRUE(StageQueueMessage(Queue(), source, 10, envelope, IsLocalAddress, copy, {&commit}));
    }
    std::string status = Read(m.statusPath);
    std::string commits;
    for (const auto& final : StagedFinalNames(copy))
        commits += "\r\n<commit>" + final.string() + "</commit>";
    status.replace(status.find("<result>0</result>"), 18, "<result>1</result>" + commits);
    status.replace(status.find("<flag>0</flag>"), 14, "<flag>2</flag>");
    // The same record in the left-over of an interrupted status update only:
    // it never took effect, so its files must stay unpublished.
    Write("queue/status/" + m.queueId + ".Ab12Cd", status);
    PrepareQueueAtStartup(Queue());
    for (const auto& final : StagedFinalNames(copy))
        EXPECT_FALSE(std::filesystem::exists(final)) << final;
    std::filesystem::remove(Queue() / "status" / (m.queueId + ".Ab12Cd"));

    ASSERT_EQ(3u, StagedFinalNames(copy).size());
    // The copy's files are from the crashed run.
    for (const auto& final : StagedFinalNames(copy))
        std::filesystem::last_write_time(
            TemporaryNameFor(final), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    Write("queue/status/" + m.queueId, status);
    PrepareQueueAtStartup(Queue());
    for (const auto& final : StagedFinalNames(copy))
        EXPECT_TRUE(std::filesystem::exists(final)) << final;
    // Its one recipient is done: the group's message itself is gone.
    EXPECT_FALSE(std::filesystem::exists(m.statusPath));
    DrainQueue();
    EXPECT_EQ(1u, Messages("alice").size());
    EXPECT_EQ(1u, Messages("bob@other.com").size());
}

TEST_F(QueueWriterTest, StartupDropsWhatNeverReachedItsStatusFile) {
    auto kept = Enqueue({"alice@main.com"});
    auto old = [&](const std::string& name) {
        Write("queue/" + name, "half");
        std::filesystem::last_write_time(Queue() / name, std::filesystem::file_time_type::clock::now() -
                                                             std::chrono::hours(1));
        return Queue() / name;
    };
    // Header and msg written in place, killed before the status file.
    std::vector<std::filesystem::path> leftOvers = {old("header/1.2.3,S=9"),
                                                    old("msg/1.2.3,S=9"),
                                                    old("msg/.1.2.3.spool.tmp"),
                                                    old("status/.4.5.6,S=9.tmp"),
                                                    old("status/4.5.6,S=9.~Ab12Cd.tmp"),
                                                    old("header/.4.5.6,S=9.tmp")};
    Write("queue/header/7.8.9,S=9", "an SMTP session of this run");
    for (const auto& name : {kept.headerPath, kept.msgPath, kept.statusPath})
        std::filesystem::last_write_time(name, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::hours(1));
    PrepareQueueAtStartup(Queue());
    for (const auto& path : leftOvers)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::exists(Queue() / "header" / "7.8.9,S=9"));
    for (const auto& name : {kept.headerPath, kept.msgPath, kept.statusPath})
        EXPECT_TRUE(std::filesystem::exists(name)) << name;
}

TEST_F(QueueWriterTest, ASpoolInTheMsgFolderBecomesTheMsgFileByRename) {
    Write("queue/msg/.spool.tmp", "large body\r\n.\r\n");
    QueueMessageSource source;
    source.headerText = "Subject: s\r\n\r\n";
    source.spoolPath = Queue() / "msg" / ".spool.tmp";
    source.moveSpool = true;
    QueueEnvelope envelope;
    envelope.recipients = {"alice@main.com"};
    StagedQueueMessage staged;
    ASSERT_TRUE(StageQueueMessage(Queue(), source, 20, envelope, IsLocalAddress, staged,
                                  DeliveryContext::Immediate()));
    ASSERT_TRUE(PublishQueueMessage(staged));
    EXPECT_EQ("large body\r\n.\r\n", Read(staged.msgPath));
    EXPECT_FALSE(std::filesystem::exists(source.spoolPath));
    EXPECT_EQ(1u, CountFiles("msg"));
}

TEST_F(QueueWriterTest, ConcurrentWritersAllCommit) {
    // Writers publishing at once share folder syncs; each must still find
    // its own message complete when its call returns.
    constexpr int Writers = 12;
    std::vector<std::thread> threads;
    std::vector<int> stored(Writers, 0);
    for (int i = 0; i < Writers; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 5; ++n) {
                QueueMessageSource source;
                source.headerText = "Subject: " + std::to_string(i) + "\r\n\r\n";
                source.bodyBuffer = "body\r\n.\r\n";
                QueueEnvelope envelope;
                envelope.recipients = {"r@remote.net"};
                StagedQueueMessage staged;
                if (StageQueueMessage(Queue(), source, 20, envelope, IsLocalAddress, staged,
                                      DeliveryContext::Immediate()) &&
                    PublishQueueMessage(staged) && std::filesystem::exists(staged.statusPath) &&
                    Read(staged.msgPath) == "body\r\n.\r\n")
                    ++stored[i];
            }
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < Writers; ++i)
        EXPECT_EQ(5, stored[i]) << i;
    for (const char* sub : {"status", "header", "msg"})
        EXPECT_EQ(5u * Writers, CountFiles(sub)) << sub;
}

TEST_F(QueueWriterTest, QueueNamesAreNewAndShareTheirStem) {
    std::filesystem::path first, second;
    MakeQueueFileNames(first, second, Queue(), "header", "msg", 100, "bounce");
    EXPECT_EQ(Queue() / "bounce", first.parent_path());
    std::string a = first.filename(), b = second.filename();
    EXPECT_EQ(a.substr(0, a.find(".header.")), b.substr(0, b.find(".msg.")));
    EXPECT_EQ(a.substr(a.find(".header.") + 8), b.substr(b.find(".msg.") + 5));
    EXPECT_TRUE(a.ends_with(",S=100"));
}

// Every name the next tries can draw already taken: the callers' failure
// paths must run instead of writing over a file. The numbers come from a
// process-wide counter, so the next ones are known.
TEST_F(QueueWriterTest, NoFreeNameIsAFailure) {
    std::filesystem::path folder = Queue() / "todo", msgFolder = Queue() / "msg";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(msgFolder);
    std::string thread = std::to_string(static_cast<unsigned long>(::gettid()));
    unsigned long now = static_cast<unsigned long>(std::time(nullptr));
    uint32_t next = NextFileNumber(10000) + 1;
    for (unsigned long when = now; when < now + 60; ++when)
        for (uint32_t k = 0; k < 60; ++k)
            for (const auto& f : {folder, msgFolder})
                std::ofstream(f / (std::to_string(when) + "." + std::to_string((next + k) % 10000) + "." +
                                   thread + ",S=7"));
    std::filesystem::path out, first, second;
    EXPECT_FALSE(MakeMailFileName(out, Queue(), "todo", 7));
    EXPECT_FALSE(MakeQueueFileNames(first, second, Queue(), "header", "msg", 7));
    EXPECT_TRUE(MakeMailFileName(out, Queue(), "todo", 7));
}

// A message's status file is in place before the one sync of its files: a
// crash in that sync can leave a status file whose header or msg (or itself)
// never reached the disk. Its sender was never told; start-up removes it and
// keeps every message whose files are whole, and any past its first record.
// A stop during a long start-up recovery ends it between two messages; the
// next start's recovery does the rest.
TEST_F(QueueWriterTest, ARecoveryTheStopEndsEarlyLeavesTheRestToTheNextStart) {
    QueueEnvelope envelope;
    envelope.recipients = {"alice@main.com"};
    std::string text = FormatStatusFile("id", 1, 1, envelope, {true});
    text.replace(text.find("<flag>0</flag>"), 14, "<flag>2</flag>");
    for (int i = 0; i < 10; ++i) {
        Write("queue/status/m" + std::to_string(i), text);
        Write("queue/header/m" + std::to_string(i), "Subject: s\r\n\r\n");
        Write("queue/msg/m" + std::to_string(i), "hello\r\n.\r\n");
    }
    Write("queue/header/left", "an earlier run's header without its status file");
    std::filesystem::last_write_time(Queue() / "header" / "left",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    auto setBack = [&] {
        int n = 0;
        for (int i = 0; i < 10; ++i)
            n += Read(Queue() / "status" / ("m" + std::to_string(i))).find("<flag>1</flag>") !=
                 std::string::npos;
        return n;
    };
    int asked = 0;
    QueueRecoveryOptions options;
    options.stopped = [&] { return ++asked > 3; };
    PrepareQueueAtStartup(Queue(), options);
    EXPECT_LE(setBack(), 3);
    EXPECT_TRUE(std::filesystem::exists(Queue() / "header" / "left"));

    PrepareQueueAtStartup(Queue());
    EXPECT_EQ(10, setBack());
    EXPECT_FALSE(std::filesystem::exists(Queue() / "header" / "left"));
}

TEST_F(QueueWriterTest, StartupRemovesWhatACrashCutOffDuringTheIntakeSync) {
    auto sameSizeZeros = [](const std::filesystem::path& file) {
        std::string text(std::filesystem::file_size(file), '\0');
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    };
    auto empty = [](const std::filesystem::path& file) { std::ofstream(file, std::ios::trunc); };
    // Its first bytes written, the rest as the size says but never written (NUL bytes) or not at all.
    auto cutOff = [&](const std::filesystem::path& file, bool nulRest) {
        std::string text = Read(file);
        std::string kept = text.substr(0, text.size() / 2);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << kept << std::string(nulRest ? text.size() - kept.size() : 0, '\0');
    };
    struct Case {
        const char* what;
        std::function<void(const StagedQueueMessage&)> crash;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"whole", [](const StagedQueueMessage&) {}, true},
        {"msg blocks never written", [&](const StagedQueueMessage& m) { sameSizeZeros(m.msgPath); }, false},
        {"msg size never written", [&](const StagedQueueMessage& m) { empty(m.msgPath); }, false},
        {"header blocks never written", [&](const StagedQueueMessage& m) { sameSizeZeros(m.headerPath); },
         false},
        {"status never written", [&](const StagedQueueMessage& m) { empty(m.statusPath); }, false},
        {"status blocks never written", [&](const StagedQueueMessage& m) { sameSizeZeros(m.statusPath); },
         false},
        {"status cut mid-record", [&](const StagedQueueMessage& m) { cutOff(m.statusPath, false); }, false},
        {"status cut mid-record, its rest never written",
         [&](const StagedQueueMessage& m) { cutOff(m.statusPath, true); }, false},
        // Not what a cut-off write leaves: kept for the queue to set aside.
        {"status damaged inside",
         [&](const StagedQueueMessage& m) {
             std::string text = Read(m.statusPath);
             text[text.find("<flag>") + 2] = '\0';
             std::ofstream(m.statusPath, std::ios::binary | std::ios::trunc) << text;
         },
         true},
        {"changed after its first record",
         [&](const StagedQueueMessage& m) {
             CQueueStatusFile status(m.statusPath);
             ASSERT_TRUE(status.Load());
             ASSERT_TRUE(status.Save());
             EXPECT_EQ("", ReadIntakeCheck(Read(m.statusPath)));
             sameSizeZeros(m.msgPath);
         },
         true},
    };
    std::vector<StagedQueueMessage> messages;
    for (const auto& c : cases) {
        messages.push_back(Enqueue({"alice@main.com"}));
        EXPECT_NE("", ReadIntakeCheck(Read(messages.back().statusPath))) << c.what;
        c.crash(messages.back());
        for (const auto& file :
             {messages.back().statusPath, messages.back().headerPath, messages.back().msgPath})
            std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() -
                                                       std::chrono::hours(1));
    }
    // This run's intake, between its rename and its sync.
    auto current = Enqueue({"alice@main.com"});
    empty(current.msgPath);
    empty(current.statusPath);
    SetLogFolder(m_folder / "logs");
    std::filesystem::create_directories(m_folder / "logs");
    ASSERT_TRUE(QueueLog.Open("queue.log"));
    PrepareQueueAtStartup(Queue());
    QueueLog.Close();
    const std::string log = Read(m_folder / "logs" / "queue.log");
    for (size_t i = 0; i < cases.size(); ++i) {
        for (const auto& file : {messages[i].statusPath, messages[i].headerPath, messages[i].msgPath})
            EXPECT_EQ(cases[i].kept, std::filesystem::exists(file)) << cases[i].what << ": " << file;
        EXPECT_EQ(cases[i].kept,
                  log.find("message[" + messages[i].queueId + "] was cut off") == std::string::npos)
            << cases[i].what << "\n"
            << log;
    }
    EXPECT_FALSE(std::filesystem::exists(Queue() / "corrupt"));
    EXPECT_TRUE(std::filesystem::exists(current.statusPath));
    EXPECT_EQ(PassResult::Finished, Process(messages[0]));
    EXPECT_EQ(1u, Messages("alice").size());
}

// A kill after a pass recorded its last recipient done (and perhaps before
// it published that delivery): start-up completes the commit and removes
// the message, which otherwise would wait for its retry time in the queue.
TEST_F(QueueWriterTest, StartupRemovesAMessageWhoseRecipientsAreAllDone) {
    struct Case {
        const char* what;
        const char* flag;
        const char* secondResult;
        bool removed;
    } cases[] = {
        {"killed in its pass", "2", "1", true},     {"killed after its pass", "1", "1", true},
        {"a recipient deferred", "2", "-1", false}, {"a failure not yet reported", "2", "2", false},
        {"held for a signature", "3", "1", false},
    };
    SetLogFolder(m_folder / "logs");
    std::filesystem::create_directories(m_folder / "logs");
    ASSERT_TRUE(QueueLog.Open("queue.log"));
    std::vector<StagedQueueMessage> messages;
    std::vector<std::filesystem::path> delivered;
    for (const Case& c : cases) {
        messages.push_back(Enqueue({"alice@main.com", "carol@main.com"}));
        const auto& m = messages.back();
        // The delivery to carol, recorded but not yet renamed into place.
        delivered.push_back(m_folder / "store" / "carol" / "INBOX" / (m.queueId + ".copy"));
        std::filesystem::create_directories(delivered.back().parent_path());
        Write("store/carol/INBOX/" + TemporaryNameFor(delivered.back()).filename().string(),
              "message\r\n.\r\n");
        std::string status = Read(m.statusPath);
        status.replace(status.find("<flag>0</flag>"), 14, std::string("<flag>") + c.flag + "</flag>");
        status.replace(status.find("<result>0</result>"), 18, "<result>1</result>");
        status.replace(status.find("<result>0</result>"), 18,
                       std::string("<result>") + c.secondResult + "</result>\r\n<commit>" +
                           delivered.back().string() + "</commit>");
        Write("queue/status/" + m.queueId, status);
        for (const auto& file : {m.statusPath, m.headerPath, m.msgPath, TemporaryNameFor(delivered.back())})
            std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() -
                                                       std::chrono::hours(1));
    }
    PrepareQueueAtStartup(Queue());
    QueueLog.Close();
    const std::string log = Read(m_folder / "logs" / "queue.log");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& m = messages[i];
        EXPECT_TRUE(std::filesystem::exists(delivered[i])) << cases[i].what;
        for (const auto& file : {m.statusPath, m.headerPath, m.msgPath})
            EXPECT_EQ(cases[i].removed, !std::filesystem::exists(file)) << cases[i].what << ": " << file;
        EXPECT_EQ(cases[i].removed, log.find(m.queueId) != std::string::npos) << cases[i].what << "\n" << log;
    }
    // The messages kept are delivered once, never again to carol.
    EXPECT_EQ(std::size(cases), Messages("carol").size());
}
