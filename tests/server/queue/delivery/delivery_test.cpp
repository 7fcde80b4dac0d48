#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/accounts/quota.h"
#include "common/accounts/userauthconfig.h"
#include "server/queue/delivery/groupdelivery.h"
#include "server/queue/delivery/hostlimit.h"
#include "server/queue/delivery/localdelivery.h"
#include "server/queue/pass/deliverypool.h"
#include "server/queue/pass/placewait.h"
#include "server/queue/pass/queueprocess.h"
#include "server/foundation/logging.h"
#include "server/queue/store/deliverycommit.h"
#include "tests/server/queue/queuefixture.h"
#include "tests/server/queue/silentpeer.h"

using DeliveryTest = QueueTest;

TEST_F(DeliveryTest, UserAliasDomainAliasCatchAllAndRefusals) {
    auto m = Enqueue({"alice@main.com", "boss@main.com", "ALICE@alias.com", "nobody@main.com", "carol",
                      "nobody@other.com", "off@main.com", "#@[]"});
    EXPECT_EQ(PassResult::Finished, Process(m));
    EXPECT_EQ(3u, Messages("alice").size());
    EXPECT_EQ(1u, Messages("catchall").size());
    EXPECT_EQ(1u, Messages("carol").size());
    std::string stored = Read(Messages("carol")[0]);
    EXPECT_EQ(
        0u,
        stored.find("Return-Path: <sender@far.org>\r\nDelivered-To: carol@main.com\r\nReceived: from test"));
    EXPECT_TRUE(stored.ends_with("\r\n\r\nHello\r\n.\r\n"));
    struct Refusal {
        const char* recipient;
        const char* reason;
    } refusals[] = {{"nobody@other.com", "<nobody@other.com>, sorry, no mailbox here by that name. "},
                    {"off@main.com", "<off@main.com>, sorry, the mailbox has disabled. "},
                    {"#@[]", "rcpt to is invaild, discard it."}};
    auto again = Enqueue({"x@main.com"});
    for (const auto& r : refusals) {
        std::string reason;
        StoredMails stored;
        DeliveryResult rc = DeliverToRecipient(DeliveryContext::Immediate(), "s@far.org", r.recipient,
                                               again.headerPath, again.msgPath, reason, stored);
        if (*r.reason) {
            EXPECT_EQ(DeliveryResult::Failed, rc) << r.recipient;
            EXPECT_EQ(r.reason, reason);
        }
        EXPECT_TRUE(stored.empty()) << r.recipient;
    }
    // The one used for the refusals and the failure notice to the remote
    // sender, which waits while offline.
    WaitForQueueIdle(10000);
    EXPECT_EQ(2u, CountFiles("status"));
    EXPECT_EQ(0u, CountFiles("todo"));
}

TEST_F(DeliveryTest, GroupCopiesAreQueuedAndTheGroupGetsNoLoopCopy) {
    auto m = Enqueue({"team@main.com"});
    EXPECT_EQ(PassResult::Finished, Process(m));
    DrainQueue();
    EXPECT_EQ(1u, Messages("alice").size());
    EXPECT_EQ(1u, Messages("bob@other.com").size());
    std::string stored = Read(Messages("alice")[0]);
    EXPECT_NE(std::string::npos,
              stored.find("Delivered-To: alice@main.com\r\nDelivered-To: team@main.com\r\n"));
    EXPECT_EQ(0u, CountFiles("status"));
}

TEST_F(DeliveryTest, LoopingMessageFailsAndOtherDeliveredToLinesDoNot) {
    QueueMessageSource source;
    source.headerText = "Delivered-To:  Alice@Main.com\r\nDelivered-To: carol@main.com\r\n\r\n";
    source.bodyBuffer = "x\r\n.\r\n";
    QueueEnvelope envelope;
    envelope.recipients = {"alice@main.com", "bob@other.com"};
    StagedQueueMessage m;
    ASSERT_TRUE(
        StageQueueMessage(Queue(), source, 9, envelope, IsLocalAddress, m, DeliveryContext::Immediate()) &&
        PublishQueueMessage(m));
    auto before = GetQueueStatistics().loopmailtotal;
    EXPECT_EQ(PassResult::Finished, Process(m));
    EXPECT_EQ(0u, Messages("alice").size());
    EXPECT_EQ(1u, Messages("bob@other.com").size());
    EXPECT_EQ(before + 1, GetQueueStatistics().loopmailtotal);
}

TEST_F(DeliveryTest, WriteFailureIsDeferredAndRetriedNotBounced) {
    std::filesystem::create_directories(m_folder / "store" / "alice");
    Write("store/alice/INBOX", "not a folder");
    auto m = Enqueue({"alice@main.com"});
    EXPECT_EQ(PassResult::Kept, Process(m));
    std::string status = Read(m.statusPath);
    EXPECT_NE(std::string::npos, status.find("<result>-1</result>"));
    EXPECT_NE(std::string::npos, status.find("unable to make home directory"));
    EXPECT_NE(std::string::npos, status.find("<flag>1</flag>"));
    // Not due yet for a scan; the next pass after the fix delivers it once.
    EXPECT_EQ(PassResult::Kept, ProcessQueuedMessage(m.statusPath, m.headerPath, m.msgPath, false));
    std::filesystem::remove(m_folder / "store" / "alice" / "INBOX");
    std::filesystem::create_directories(m_folder / "store" / "alice" / "INBOX");
    EXPECT_EQ(PassResult::Finished, Process(m));
    EXPECT_EQ(1u, Messages("alice").size());
}

TEST_F(DeliveryTest, AMailboxFolderRemovedSinceTheLastDeliveryIsMadeAgain) {
    // The folders of a home are made once per process; one removed since
    // (a mailbox deleted and made again) is made again, not a deferral.
    EXPECT_EQ(PassResult::Finished, Process(Enqueue({"alice@main.com"})));
    std::filesystem::remove_all(m_folder / "store" / "alice");
    EXPECT_EQ(PassResult::Finished, Process(Enqueue({"alice@main.com"})));
    EXPECT_EQ(1u, Messages("alice").size());
    EXPECT_TRUE(std::filesystem::is_directory(m_folder / "store" / "alice" / "Sent"));
}

TEST_F(DeliveryTest, ARecordedCommitIsCompletedNotDeliveredAgain) {
    // A crash after the pass recorded the delivery but before it renamed the
    // message file into place.
    auto m = Enqueue({"alice@main.com", "carol@main.com"});
    std::filesystem::create_directories(m_folder / "store" / "alice" / "INBOX");
    std::filesystem::path final = m_folder / "store" / "alice" / "INBOX" / "1.1.1,S=5";
    Write("store/alice/INBOX/.1.1.1,S=5.tmp", "hello");
    std::string status = Read(m.statusPath);
    auto at = status.find("<result>0</result>");
    status.replace(at, 18, "<result>1</result>\r\n<commit>" + final.string() + "</commit>");
    status.replace(status.find("<flag>0</flag>"), 14, "<flag>2</flag>");
    Write("queue/status/" + m.queueId, status);
    PrepareQueueAtStartup(Queue());
    EXPECT_EQ(PassResult::Finished, Process(m));
    ASSERT_EQ(1u, Messages("alice").size());
    EXPECT_EQ("hello", Read(final));
    EXPECT_EQ(1u, Messages("carol").size());
}

TEST_F(DeliveryTest, StartUpPublishesRecordedMailboxFilesBeforeItRemovesLeftTemporaries) {
    // A crash left a recorded delivery's file and one no record names, both
    // temporary, both of the crashed run.
    auto m = Enqueue({"alice@main.com"});
    const std::filesystem::path inbox = m_folder / "store" / "alice" / "INBOX";
    std::filesystem::create_directories(inbox);
    const std::filesystem::path recorded = inbox / "1.1.1,S=5", unrecorded = inbox / "1.2.1,S=5";
    Write("store/alice/INBOX/.1.1.1,S=5.tmp", "hello");
    Write("store/alice/INBOX/.1.2.1,S=5.tmp", "cut off");
    std::string status = Read(m.statusPath);
    status.replace(status.find("<result>0</result>"), 18,
                   "<result>1</result>\r\n<commit>" + recorded.string() + "</commit>");
    Write("queue/status/" + m.queueId, status);
    // A start after both were written.
    PrepareStoresAtStartup(std::filesystem::file_time_type::clock::now());
    EXPECT_EQ("hello", Read(recorded));
    EXPECT_FALSE(std::filesystem::exists(unrecorded));
    EXPECT_FALSE(std::filesystem::exists(TemporaryNameFor(unrecorded)));
    EXPECT_EQ(std::vector<std::string>{"1.1.1,S=5"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(inbox))
            names.push_back(entry.path().filename().string());
        return names;
    }());
}

TEST_F(DeliveryTest, ConcurrentPassesDeliverOnce) {
    std::vector<StagedQueueMessage> messages;
    for (int i = 0; i < 20; ++i)
        messages.push_back(Enqueue({"alice@main.com"}, "m" + std::to_string(i) + "\r\n"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (const auto& m : messages)
                ProcessQueuedMessage(m.statusPath, m.headerPath, m.msgPath, true);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(20u, Messages("alice").size());
}

TEST_F(DeliveryTest, AFinishedMessageIsGoneBeforeItsClaimIsReleased) {
    auto m = Enqueue({"alice@main.com"});
    EXPECT_EQ(PassResult::Finished, ProcessQueuedMessage(m.statusPath, m.headerPath, m.msgPath, true));
    // No second pass can find it with its last record.
    for (const auto& path : {m.statusPath, m.headerPath, m.msgPath})
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(TryClaimQueueMessage(m.statusPath));
    ReleaseQueueMessage(m.statusPath);
}

TEST_F(DeliveryTest, OneCopyForAnAddressGivenTwice) {
    auto m = Enqueue({"alice@main.com", "ALICE@main.com", "boss@main.com", "Alice@Main.Com"});
    EXPECT_EQ(PassResult::Finished, Process(m));
    // The alias is another address and gets its own copy.
    EXPECT_EQ(2u, Messages("alice").size());
}

TEST_F(DeliveryTest, ANoticeToAForwardingMailboxIsForwardedOnceWithTheNullSender) {
    // fwd keeps a copy and forwards to an address that does not exist.
    auto m = Enqueue({"fwd@main.com"});
    EXPECT_EQ(PassResult::Finished, Process(m));
    DrainQueue();
    EXPECT_EQ(0u, CountFiles("status"));
    // The message and exactly one notice about the failed forward.
    auto kept = Messages("fwd");
    ASSERT_EQ(2u, kept.size());
    size_t notices = 0;
    for (const auto& path : kept) {
        std::string text = Read(path);
        if (text.find("Subject: =?utf-8?B?") != std::string::npos) {
            ++notices;
            EXPECT_EQ(0u, text.find("Return-Path: <>\r\n"));
            EXPECT_NE(std::string::npos,
                      text.find("<nobody@other.com>, sorry, no mailbox here by that name."));
        }
    }
    EXPECT_EQ(1u, notices);
}

TEST_F(DeliveryTest, AForwardChainStopsAtItsFirstRepeat) {
    // ping forwards to pong, pong back to ping: pong keeps it, nothing loops.
    auto m = Enqueue({"ping@main.com"});
    auto loops = GetQueueStatistics().loopmailtotal;
    EXPECT_EQ(PassResult::Finished, Process(m));
    DrainQueue();
    EXPECT_EQ(0u, CountFiles("status"));
    EXPECT_EQ(0u, Messages("ping").size());
    ASSERT_EQ(1u, Messages("pong").size());
    EXPECT_NE(
        std::string::npos,
        Read(Messages("pong")[0]).find("Delivered-To: pong@main.com\r\nDelivered-To: ping@main.com\r\n"));
    EXPECT_EQ(loops + 1, GetQueueStatistics().loopmailtotal);
}

TEST_F(DeliveryTest, AnUnreadableQuotaFileDefersNeverBounces) {
    std::filesystem::create_directories(m_folder / "store" / "carol" / "mailsize.dat");
    auto m = Enqueue({"carol@main.com"});
    EXPECT_EQ(PassResult::Kept, Process(m));
    std::string status = Read(m.statusPath);
    EXPECT_NE(std::string::npos, status.find("<result>-1</result>")) << status;
    EXPECT_NE(std::string::npos, status.find("quota file")) << status;
    WaitForQueueIdle(10000);
    EXPECT_EQ(1u, CountFiles("status")); // no notice
    std::filesystem::remove(m_folder / "store" / "carol" / "mailsize.dat");
    EXPECT_EQ(PassResult::Finished, Process(m));
    EXPECT_EQ(1u, Messages("carol").size());
}

// A crash can leave the usage file's unsynced lines as NUL bytes: the next
// delivery counts the mailbox again and still refuses what the quota does not hold.
TEST_F(DeliveryTest, AQuotaFileACrashLeftUnreadableIsCountedAgain) {
    ASSERT_TRUE(CUserAuthConfig().ModifyUserFromXml("carol@main.com",
                                                    "<item><mailtotallimit>3</mailtotallimit></item>"));
    const auto usage = m_folder / "store" / "carol" / "mailsize.dat";
    struct Case {
        const char* what;
        size_t soundLines; // header included
    } cases[] = {{"all lines lost", 0}, {"lines lost after the first", 2}};
    for (const Case& c : cases) {
        std::filesystem::remove_all(m_folder / "store" / "carol");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(PassResult::Finished, Process(Enqueue({"carol@main.com"}))) << c.what;
        ASSERT_EQ(3u, Messages("carol").size()) << c.what;
        std::string text = Read(usage);
        size_t kept = 0;
        for (size_t line = 0; line < c.soundLines; ++line)
            kept = text.find('\n', kept) + 1;
        Write("store/carol/mailsize.dat", text.substr(0, kept) + std::string(text.size() - kept, '\0'));
        auto over = Enqueue({"carol@main.com"});
        EXPECT_EQ(PassResult::Finished, Process(over)) << c.what;
        EXPECT_EQ(3u, Messages("carol").size()) << c.what;
    }
}

TEST_F(DeliveryTest, NewMessagesWaitForABoundedSetOfWorkers) {
    Write("system.cfg", "<database>\r\n<smtpoption>\r\n<option>\r\n<deliverythreads>2</deliverythreads>\r\n"
                        "</option>\r\n</smtpoption>\r\n</database>\r\n");
    LoadDeliverySettings();
    ASSERT_EQ(2u, DeliveryPoolSize());
    // Workers of earlier tests (under the larger default size) end once
    // idle; the bound holds for workers started from here on.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (RunningDeliveryWorkers() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(0u, RunningDeliveryWorkers());
    auto threads = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
            ++n;
        return n;
    };
    size_t before = threads(), most = before;
    for (int i = 0; i < 40; ++i) {
        QueueMessageSource source;
        source.headerText = "Subject: burst\r\n\r\n";
        source.bodyBuffer = "m" + std::to_string(i) + "\r\n.\r\n";
        QueueEnvelope envelope;
        envelope.mailFrom = "sender@far.org";
        envelope.recipients = {"alice@main.com", "carol@main.com"};
        std::string id;
        ASSERT_TRUE(
            StoreInQueue(Queue(), source, 20, envelope, IsLocalAddress, id, DeliveryContext::Immediate()));
        most = std::max(most, threads());
        EXPECT_LE(RunningDeliveryWorkers(), 2u);
    }
    ASSERT_TRUE(WaitForQueueIdle(60000));
    EXPECT_LE(most, before + 2);
    EXPECT_EQ(40u, Messages("alice").size());
    EXPECT_EQ(40u, Messages("carol").size());
    EXPECT_EQ(0u, CountFiles("status"));
}

TEST_F(DeliveryTest, RemoteRecipientsStayQueuedWhileOffline) {
    auto m = Enqueue({"someone@remote.net"});
    EXPECT_EQ(PassResult::Kept, Process(m));
    EXPECT_NE(std::string::npos, Read(m.statusPath).find("the server doesn't connect to internet"));
}

// The scheduler's send: this pass tries the far host, every other pass
// still finds the server offline.
TEST_F(DeliveryTest, ASendNowPassTriesRemoteMailAndLeavesTheServerOffline) {
    Write("system.cfg", "<database>\r\n<smtpoption>\r\n<option>\r\n<remotetimeout>5</remotetimeout>\r\n"
                        "</option>\r\n<delivery>\r\n<allowdomainhost>1</allowdomainhost>\r\n</delivery>\r\n"
                        "<domaindelivery>\r\n<domainhost>far.test:127.0.0.1:9</domainhost>\r\n"
                        "</domaindelivery>\r\n</smtpoption>\r\n</database>\r\n");
    LoadDeliverySettings();
    auto sent = Enqueue({"someone@far.test"}), waiting = Enqueue({"other@far.test"});
    EXPECT_EQ(PassResult::Kept,
              ProcessQueuedMessage(sent.statusPath, sent.headerPath, sent.msgPath, true, true));
    EXPECT_FALSE(GetServerNames().online);
    EXPECT_EQ(std::string::npos, Read(sent.statusPath).find("the server doesn't connect to internet"));
    EXPECT_EQ(PassResult::Kept, Process(waiting));
    EXPECT_NE(std::string::npos, Read(waiting.statusPath).find("the server doesn't connect to internet"));
}

TEST_F(DeliveryTest, AddressTests) {
    EXPECT_TRUE(IsLocalAddress("MAIN.COM"));
    EXPECT_TRUE(IsLocalAddress("x@Alias.Com"));
    EXPECT_FALSE(IsLocalAddress("x@remote.net"));
    EXPECT_TRUE(MatchAddressList("bob@main.com", {"*"}));
    EXPECT_FALSE(MatchAddressList("bob@other.com", {"*"}));
    EXPECT_TRUE(IsAddressInWriteList("x@other.com", "@other.com;alice"));
    EXPECT_TRUE(IsAddressInWriteList("Alice@main.com", "@other.com;alice"));
    EXPECT_FALSE(IsAddressInWriteList("alice", "@other.com;alice"));
    std::string header = "From: Y and Z\r\n";
    HeaderReplaceRule rule{"X", {"Y", "Z"}, 1, 0};
    ApplyHeaderReplaceRules(header, {rule}, false);
    EXPECT_EQ("From: Y and Z\r\n", header);
    ApplyHeaderReplaceRules(header, {rule}, true);
    EXPECT_EQ("From: X and X\r\n", header);
}

TEST_F(DeliveryTest, ReceiveControlTakesMailOnlyFromTheAllowedDomains) {
    struct Case {
        int allowalldomain;
        const char* sender;
        bool delivered;
    } cases[] = {
        {0, "x@MAIN.com", true},          {0, "x@far.org", false},
        {0, "x@main.com.far.org", false}, {0, "\"a@main.com\"@far.org", false},
        {1, "x@alias.com", true},         {1, "x@listed.org", false},
        {2, "x@Listed.Org", true},        {2, "x@main.com", false},
        {3, "x@main.com", true},          {3, "x@listed.org", true},
        {3, "x@far.org", false},
    };
    auto m = Enqueue({"x@main.com"});
    int n = 0;
    for (const Case& c : cases) {
        UserRecord user;
        user.name = "guard" + std::to_string(n++);
        user.recvcontrol = 1;
        user.allowalldomain = c.allowalldomain;
        user.extdomainlist = "listed.org";
        ASSERT_EQ(0, CUserAuthConfig().AddUser(user));
        std::string reason;
        StoredMails stored;
        DeliveryResult rc =
            DeliverToRecipient(DeliveryContext::Immediate(), c.sender, user.name + "@main.com", m.headerPath,
                               m.msgPath, reason, stored);
        EXPECT_EQ(c.delivered ? DeliveryResult::Done : DeliveryResult::Failed, rc)
            << c.allowalldomain << " " << c.sender << " " << reason;
        // What was stored is reported for the caller's new-mail notices.
        ASSERT_EQ(c.delivered ? 1u : 0u, stored.size());
        if (c.delivered) {
            EXPECT_EQ(user.name, stored[0].user.name);
            EXPECT_EQ(c.sender, stored[0].sender);
            EXPECT_EQ(user.name + "@main.com", stored[0].recipient);
            EXPECT_EQ(0u, stored[0].headerText.rfind("Delivered-To: " + user.name + "@main.com\r\n", 0));
        }
    }
}

namespace {
// One worker for new mail, and far.test's mail goes to a host of one place.
std::string OneWorkerOneFarPlace(int port) {
    return "<database>\r\n<smtpoption>\r\n<option>\r\n<deliverythreads>1</deliverythreads>\r\n"
           "<maxconnectsperhost>1</maxconnectsperhost>\r\n<remotetimeout>5</remotetimeout>\r\n"
           "</option>\r\n<delivery>\r\n<allowdomainhost>1</allowdomainhost>\r\n</delivery>\r\n"
           "<domaindelivery>\r\n<domainhost>far.test:127.0.0.1:" +
           std::to_string(port) +
           "</domainhost>\r\n"
           "</domaindelivery>\r\n</smtpoption>\r\n</database>\r\n";
}

} // namespace

TEST_F(DeliveryTest, MailForABusyHostWaitsWithoutAWorkerAndGoesWhenAPlaceIsFree) {
    // One worker for new mail, one place at the far host, and that place taken.
    UpdateServerNames([](ServerNames& n) { n.online = true; });
    Write("system.cfg", OneWorkerOneFarPlace(9));
    LoadDeliverySettings();
    ASSERT_EQ(1u, DeliveryPoolSize());
    ASSERT_EQ(1u, ScanPoolSize());
    auto busy = std::make_unique<CHostConnection>("127.0.0.1", 9);
    std::vector<std::filesystem::path> far;
    for (int i = 0; i < 3; ++i) {
        auto m = Enqueue({"someone@far.test", "alice@main.com"}, "far " + std::to_string(i) + "\r\n");
        ASSERT_EQ(DeliverySubmit::Taken, SubmitDelivery({m.statusPath, m.headerPath, m.msgPath, true}));
        far.push_back(m.statusPath);
    }
    // New local mail behind them, on the same one worker.
    auto local = Enqueue({"carol@main.com"});
    ASSERT_EQ(DeliverySubmit::Taken,
              SubmitDelivery({local.statusPath, local.headerPath, local.msgPath, true}));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((Messages("carol").size() < 1 || Messages("alice").size() < 3 || MessagesWaitingForPlaces() < 3) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The local copies went at once; the far ones wait in the place's list, not in a worker.
    EXPECT_EQ(1u, Messages("carol").size());
    EXPECT_EQ(3u, Messages("alice").size());
    EXPECT_EQ(3u, MessagesWaitingForPlaces());
    EXPECT_TRUE(WaitForQueueIdle(10000));
    EXPECT_EQ(0u, WaitingDeliveries());
    // The place freed, they go one after the other (nobody listens there: deferred).
    busy.reset();
    while (MessagesWaitingForPlaces() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(WaitForQueueIdle(60000));
    EXPECT_EQ(0u, MessagesWaitingForPlaces());
    std::string log = Read(m_folder / "logs" / "queue.log");
    for (const auto& status : far)
        EXPECT_TRUE(Read(status).find("directly server said") != std::string::npos) << Read(status);
    EXPECT_EQ(3u, Messages("alice").size());
    UpdateServerNames([](ServerNames& n) { n.online = false; });
    SetHostConnectionLimit(0);
}

// A large backlog behind a slow receiver is no fault: once the workers'
// list is full, new mail is stored and waits on disk for the scan, which the
// log tells once, never once per message.
TEST_F(DeliveryTest, AFullWorkersListLeavesNewMailToTheScanAndSaysSoOnce) {
    SetLogFolder(m_folder / "logs");
    std::filesystem::create_directories(m_folder / "logs");
    ASSERT_TRUE(QueueLog.Open("queue.log"));
    UpdateServerNames([](ServerNames& n) { n.online = true; });
    SilentPeer silent;
    Write("system.cfg", OneWorkerOneFarPlace(silent.port));
    LoadDeliverySettings();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (RunningDeliveryWorkers() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The one worker talks to a host that never greets.
    auto held = Enqueue({"someone@far.test"});
    ASSERT_EQ(DeliverySubmit::Taken, SubmitDelivery({held.statusPath, held.headerPath, held.msgPath, true}));
    while ((WaitingDeliveries() > 0 || OpenHostConnections("127.0.0.1", silent.port) == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(0u, WaitingDeliveries());
    // Messages that are not there: quick to pass over once the worker is free.
    size_t taken = 0;
    for (;;) {
        auto status = Queue() / "status" / ("0.filler." + std::to_string(taken));
        DeliverySubmit submit = SubmitDelivery({status, status, status, true});
        if (submit != DeliverySubmit::Taken) {
            EXPECT_EQ(DeliverySubmit::Waiting, submit);
            break;
        }
        ++taken;
    }
    EXPECT_GE(taken, 1000u);
    EXPECT_EQ(taken, WaitingDeliveries());
    for (int i = 0; i < 3; ++i) {
        QueueMessageSource source;
        source.headerText = "Subject: behind\r\n\r\n";
        source.bodyBuffer = "m" + std::to_string(i) + "\r\n.\r\n";
        QueueEnvelope envelope;
        envelope.mailFrom = "sender@far.org";
        envelope.recipients = {"alice@main.com"};
        std::string id;
        ASSERT_TRUE(
            StoreInQueue(Queue(), source, 20, envelope, IsLocalAddress, id, DeliveryContext::Immediate()));
    }
    std::string log = Read(m_folder / "logs" / "queue.log");
    EXPECT_EQ(std::string::npos, log.find("Unable to create queue delivery thread")) << log;
    size_t first = log.find("wait for a delivery worker");
    ASSERT_NE(std::string::npos, first) << log;
    EXPECT_EQ(std::string::npos, log.find("wait for a delivery worker", first + 1)) << log;

    EXPECT_TRUE(WaitForQueueIdle(120000));
    // Still queued for the scan: the held message and the three behind it.
    EXPECT_EQ(4u, CountFiles("status"));
    EXPECT_TRUE(Messages("alice").empty());
    QueueLog.Close();
    UpdateServerNames([](ServerNames& n) { n.online = false; });
    SetHostConnectionLimit(0);
}

TEST_F(DeliveryTest, UsageIsCountedOnceWhenACommitIsThrownAwayAndTheDeliveryRetried) {
    auto m = Enqueue({"alice@main.com"});
    auto deliver = [&](const std::string& to, bool publish) {
        CDeliveryCommit commit;
        std::string reason;
        StoredMails stored;
        ASSERT_EQ(DeliveryResult::Done,
                  DeliverToRecipient({&commit}, "s@far.org", to, m.headerPath, m.msgPath, reason, stored));
        if (publish)
            ASSERT_TRUE(commit.Publish());
        else
            commit.Discard();
    };
    deliver("alice@main.com", false);
    deliver("alice@main.com", true);
    deliver("carol@main.com", true);
    ASSERT_EQ(1u, Messages("alice").size());
    int64_t aliceSize = 0, aliceCount = 0, carolSize = 0, carolCount = 0;
    ASSERT_TRUE(
        ReadOrCreateUsageFile(m_folder / "store" / "alice" / "mailsize.dat", 0, 0, &aliceSize, &aliceCount));
    ASSERT_TRUE(
        ReadOrCreateUsageFile(m_folder / "store" / "carol" / "mailsize.dat", 0, 0, &carolSize, &carolCount));
    EXPECT_EQ(1, aliceCount);
    EXPECT_EQ(carolSize, aliceSize);
    EXPECT_GT(aliceSize, 0);
}

// A worker or per-host count that is no whole number from 1 to 100 takes the default and is
// said in the system log, once while it stays so.
TEST_F(DeliveryTest, AnInvalidWorkerOrPerHostCountIsSaidOnceAndTakesTheDefault) {
    SetLogFolder(m_folder / "logs");
    std::filesystem::create_directories(m_folder / "logs");
    ASSERT_TRUE(SystemLog.Open("system.log"));
    struct Case {
        const char* threads;
        const char* perHost;
        size_t workers, limit;
    } cases[] = {{"abc", "1000", 32, 20}, {"-5", "0", 32, 20}, {"7", "3", 7, 3}, {"", "", 32, 20}};
    for (const auto& c : cases) {
        Write("system.cfg", std::string("<database>\r\n<smtpoption>\r\n<option>\r\n<deliverythreads>") +
                                c.threads + "</deliverythreads>\r\n<maxconnectsperhost>" + c.perHost +
                                "</maxconnectsperhost>\r\n</option>\r\n</smtpoption>\r\n</database>\r\n");
        LoadDeliverySettings();
        LoadDeliverySettings();
        EXPECT_EQ(c.workers, DeliveryPoolSize()) << c.threads;
        EXPECT_EQ(c.limit, HostConnectionLimit()) << c.perHost;
    }
    std::string log = Read(m_folder / "logs" / "system.log");
    for (const char* said : {"\"abc\" of deliverythreads", "\"1000\" of maxconnectsperhost",
                             "\"-5\" of deliverythreads", "\"0\" of maxconnectsperhost"}) {
        size_t first = log.find(said);
        EXPECT_NE(std::string::npos, first) << said << "\n" << log;
        EXPECT_EQ(std::string::npos, log.find(said, first + 1)) << said;
    }
    EXPECT_EQ(std::string::npos, log.find("\"7\"")) << log;
    SystemLog.Close();
    Write("system.cfg", "<database>\r\n</database>\r\n");
    LoadDeliverySettings();
}
