#include "server/mailstore/mailboxwriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

#include "common/filestem.h"
#include "server/mailstore/mailboxstore.h"
#include "server/mailstore/messagefiles.h"
#include "tests/common/tempfolder.h"

namespace fs = std::filesystem;

namespace {

class MailboxWriterTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(Inbox()); }
    fs::path Inbox() const { return folder.Path() / "INBOX"; }
    // Every entry of the folder, hidden ones too.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Inbox()))
            names.insert(entry.path().filename().string());
        return names;
    }
    // Gives the names in turn, the last one again and again; counts the calls.
    MessageNamer Names(std::vector<std::string> names) {
        return [this, names] {
            ++calls;
            return names[std::min(static_cast<size_t>(calls), names.size()) - 1];
        };
    }
    TempFolder folder;
    int calls = 0;
};

TEST_F(MailboxWriterTest, ATakenNameIsSkipped) {
    // Taken as a file, and as the temporary of a write still running.
    folder.Write("INBOX/1.1.1,S=5", "first");
    folder.Write("INBOX/.1.2.1,S=5.tmp", "half");
    CMailboxFileWriter file(Inbox(), Names({"1.1.1,S=5", "1.2.1,S=5", "1.3.1,S=5"}));
    ASSERT_TRUE(file.Write("hello"));
    // Published with the sizes readers serve ("hello" has an open last line).
    EXPECT_EQ(file.Publish(), "1.3.1,S=5...W=5.L=7");
    EXPECT_EQ(folder.Read("INBOX/1.3.1,S=5...W=5.L=7"), "hello");
    EXPECT_EQ(folder.Read("INBOX/1.1.1,S=5"), "first");
    EXPECT_EQ(folder.Read("INBOX/.1.2.1,S=5.tmp"), "half");
    EXPECT_EQ(Entries(), (std::set<std::string>{"1.1.1,S=5", ".1.2.1,S=5.tmp", "1.3.1,S=5...W=5.L=7"}));
}

TEST_F(MailboxWriterTest, NoFreeNameIsAFailureThatLeavesNothing) {
    folder.Write("INBOX/1.1.1,S=5", "first");
    CMailboxFileWriter file(Inbox(), Names({"1.1.1,S=5"}));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(calls, MessageNameTries);
    EXPECT_FALSE(file.Write("hello"));
    EXPECT_EQ(file.Publish(), std::nullopt);
    EXPECT_TRUE(file.HandOver().empty());
    EXPECT_EQ(Entries(), std::set<std::string>{"1.1.1,S=5"});
    EXPECT_EQ(folder.Read("INBOX/1.1.1,S=5"), "first");
    // A folder that is not there has no free name either.
    EXPECT_EQ(StoreMessageFile(folder.Path() / "Gone", "x"), std::nullopt);
    EXPECT_FALSE(fs::exists(folder.Path() / "Gone"));
}

TEST_F(MailboxWriterTest, AFailedWriteLeavesNoTemporary) {
    {
        CMailboxFileWriter file(Inbox(), DeliveryNamer(5));
        ASSERT_TRUE(file.Write("Return-Path: <>\r\n"));
        EXPECT_FALSE(file.WriteFile(folder.Path() / "no-such-body"));
        // Gone at once, not only when the writer goes.
        EXPECT_EQ(Entries(), std::set<std::string>{});
        EXPECT_FALSE(file.Write("more"));
        EXPECT_EQ(file.Publish(), std::nullopt);
        EXPECT_TRUE(file.HandOver().empty());
    }
    {
        // A body that cannot be read (a folder) fails the same way.
        CMailboxFileWriter file(Inbox(), DeliveryNamer(5));
        EXPECT_FALSE(file.WriteFile(folder.Path()));
        EXPECT_EQ(Entries(), std::set<std::string>{});
    }
    {
        // A writer given up before it publishes leaves nothing either.
        CMailboxFileWriter file(Inbox(), DeliveryNamer(5));
        ASSERT_TRUE(file.Write("hello") && file.Finish());
        EXPECT_EQ(Entries().size(), 1u);
    }
    EXPECT_EQ(Entries(), std::set<std::string>{});
    // And a caller that refuses the name before it is published.
    EXPECT_EQ(StoreMessageFile(Inbox(), "hello", [](const fs::path&) { return false; }), std::nullopt);
    EXPECT_EQ(Entries(), std::set<std::string>{});
}

TEST_F(MailboxWriterTest, APublishNeverReplacesAFile) {
    // Another program puts a file under the name meanwhile.
    CMailboxFileWriter file(Inbox(), Names({"1.1.1,S=5"}));
    ASSERT_TRUE(file.Write("mine!"));
    const std::string taken = "1.1.1,S=5...W=5.L=7";
    folder.Write("INBOX/" + taken, "other");
    EXPECT_EQ(file.Publish(), std::nullopt);
    EXPECT_EQ(folder.Read("INBOX/" + taken), "other");
    EXPECT_EQ(Entries(), std::set<std::string>{taken});

    // With a namer the publish goes on to the next free name (APPEND, COPY).
    CMailboxFileWriter copy(Inbox(), DeliveryNamer(5));
    ASSERT_TRUE(copy.Write("copy!") && copy.Finish());
    calls = 0;
    EXPECT_EQ(copy.Publish(Names({"1.1.1,S=5", "2.2.2,S=5.7"}), false), "2.2.2,S=5.7..W=5.L=7");
    EXPECT_TRUE(SyncMailboxFolder(Inbox()));
    EXPECT_EQ(folder.Read("INBOX/" + taken), "other");
    EXPECT_EQ(folder.Read("INBOX/2.2.2,S=5.7..W=5.L=7"), "copy!");
    EXPECT_EQ(copy.Final(), Inbox() / "2.2.2,S=5.7..W=5.L=7");
    EXPECT_EQ(Entries(), (std::set<std::string>{taken, "2.2.2,S=5.7..W=5.L=7"}));
}

TEST_F(MailboxWriterTest, AHandedOverTemporaryIsNoMessageUntilItsCommitRenamesIt) {
    folder.Write("body", "Subject: hi\r\n\r\nbody\r\n.\r\n");
    CMailboxFileWriter file(Inbox(), DeliveryNamer(20));
    ASSERT_TRUE(file.Write("Return-Path: <a@b>\r\n") && file.WriteFile(folder.Path() / "body"));
    const fs::path final = file.HandOver();
    ASSERT_FALSE(final.empty());
    EXPECT_EQ(final.parent_path(), Inbox());
    EXPECT_FALSE(fs::exists(final));
    ASSERT_TRUE(fs::exists(TemporaryNameFor(final)));
    // Readers list no hidden name and find nothing under the final one.
    EXPECT_TRUE(ListMessageDirectory(Inbox()).empty());
    CMessageFileIndex index(Inbox());
    EXPECT_EQ(index.Find(final.filename().string()), std::nullopt);

    // The writer gone, the temporary stays for its commit.
    fs::rename(TemporaryNameFor(final), final);
    auto listed = ListMessageDirectory(Inbox());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, final.filename().string());
    EXPECT_EQ(folder.Read("INBOX" / final.filename()),
              "Return-Path: <a@b>\r\nSubject: hi\r\n\r\nbody\r\n.\r\n");
    std::int64_t size = 0;
    std::int32_t uid = -1;
    ParseMessageFileName(listed[0].name, size, uid);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(uid, 0);
}

TEST_F(MailboxWriterTest, StoredFilesGetDistinctIdsAndTheCallerLearnsTheNameFirst) {
    fs::path told;
    auto name = StoreMessageFile(Inbox(), "one", [&](const fs::path& file) {
        told = file;
        return !fs::exists(file);
    });
    ASSERT_TRUE(name);
    EXPECT_EQ(told, Inbox() / *name);
    std::set<std::string> ids{StableMessageId(*name)};
    for (int i = 0; i < 50; ++i)
        ids.insert(StableMessageId(*StoreMessageFile(Inbox(), "m")));
    EXPECT_EQ(ids.size(), 51u);
    EXPECT_EQ(ListMessageDirectory(Inbox()).size(), 51u);
}

// Stored files and the octets readers serve of them: IMAP (stuffing and end
// line undone) and POP3 (every line ended by CR LF as well).
struct ServedCase {
    std::string wire;
    std::int64_t client, line;
};
const ServedCase ServedCases[] = {
    {"S: a\r\n\r\n..x\r\n.\r\n", 12, 12},
    {"S: a\n\nx\n.\r\n", 8, 11},                // bare LF line ends
    {"S: a\r\n\r\nx\ry\r\r\n.\r\n", 14, 14},    // bare CR is no line end
    {"S: a\r\n\r\nx\r\n", 11, 11},              // no end line
    {"S: a\r\n\r\nx", 9, 11},                   // an open last line
    {"S: a\r\n\r\nx\r\n.\r\nQUIT\r\n", 19, 11}, // a stray QUIT behind the end line
    {".\r\n", 0, 0},
};

TEST(StoredMessageSizes, ScanCountsWhatReadersServe) {
    for (const ServedCase& c : ServedCases) {
        // Fed in two pieces at every split, as blocks of a file come.
        for (size_t split = 0; split <= c.wire.size(); ++split) {
            StoredMessageScan scan;
            scan.Add(std::string_view(c.wire).substr(0, split));
            scan.Add(std::string_view(c.wire).substr(split));
            EXPECT_EQ(ClientOctets(scan), c.client) << c.wire << " split " << split;
            EXPECT_EQ(LineOctets(scan), c.line) << c.wire << " split " << split;
        }
    }
}

TEST_F(MailboxWriterTest, EveryWriteNamesTheSizesReadersServe) {
    for (const ServedCase& c : ServedCases) {
        SCOPED_TRACE(c.wire);
        // Published at once (quota warnings, collection), with a namer
        // (APPEND, COPY), and handed over to a delivery's commit.
        auto published = StoreMessageFile(Inbox(), c.wire);
        ASSERT_TRUE(published);
        CMailboxFileWriter copy(Inbox(), DeliveryNamer(0));
        ASSERT_TRUE(copy.Write(c.wire));
        auto named = copy.Publish([] { return MakeAppendFileName(1, 9, "S"); });
        ASSERT_TRUE(named);
        folder.Write("body", c.wire);
        CMailboxFileWriter delivery(Inbox(), DeliveryNamer(c.wire.size()));
        ASSERT_TRUE(delivery.WriteFile(folder.Path() / "body"));
        const fs::path final = delivery.HandOver();
        ASSERT_TRUE(fs::exists(TemporaryNameFor(final)));
        for (const std::string& name : {*published, *named, final.filename().string()}) {
            const MessageName parts = ReadMessageName(name);
            EXPECT_EQ(parts.clientSize, c.client) << name;
            EXPECT_EQ(parts.lineSize, c.line) << name;
            EXPECT_EQ(name.find(".L=") != std::string::npos, c.client != c.line) << name;
        }
        EXPECT_EQ(ReadMessageName(*named).uid, 9);
        EXPECT_EQ(ReadMessageName(*named).letters, "S");
        fs::remove(TemporaryNameFor(final));
    }
    // A size the namer knew (APPEND: the client's octets) stays.
    CMailboxFileWriter append(Inbox(), DeliveryNamer(0));
    ASSERT_TRUE(append.Write("x\r\n.\r\n"));
    auto name = append.Publish([] {
        std::string name = MakeAppendFileName(6, 3);
        SetServedSizes(name, 1, 1);
        return name;
    });
    ASSERT_TRUE(name);
    EXPECT_EQ(ReadMessageName(*name).clientSize, 1);
    EXPECT_EQ(ReadMessageName(*name).lineSize, 3);
}

TEST(UnfinishedMessageFiles, GoAtStartButNotThoseOfRunningWrites) {
    TempFolder folder;
    for (const char* name : {"alice/INBOX/.1.2.3,S=4.tmp", "@PubMBox/team/.5.6.7,S=8.1.S.tmp",
                             // earlier versions' hidden names
                             "alice/INBOX/.append.1a2b", "alice/Sent/sub/.copy.99", "@PubMBox/team/.tmp.x1",
                             // no temporaries
                             "alice/INBOX/1.2.3,S=4.1", "alice/.mailbox.dat.lock", "alice/mailbox.dat",
                             "alice/INBOX/.tmp", "alice/mailbox.dat.~Ab12Cd.tmp"})
        folder.Write(name, "x");
    // Files written after the start belong to writes still running.
    EXPECT_EQ(RemoveUnfinishedMessageFiles(folder.Path(), fs::file_time_type::min()), 0);
    EXPECT_EQ(
        RemoveUnfinishedMessageFiles(folder.Path(), fs::file_time_type::clock::now() + std::chrono::hours(1)),
        5);
    for (const char* name : {"alice/INBOX/1.2.3,S=4.1", "alice/.mailbox.dat.lock", "alice/mailbox.dat",
                             "alice/INBOX/.tmp", "alice/mailbox.dat.~Ab12Cd.tmp"})
        EXPECT_TRUE(fs::exists(folder.Path() / name)) << name;
    EXPECT_FALSE(fs::exists(folder.Path() / "alice/INBOX/.1.2.3,S=4.tmp"));
    EXPECT_FALSE(fs::exists(folder.Path() / "alice/INBOX/.append.1a2b"));
}

TEST(UnfinishedMessageFiles, ALinkMadeSinceTheStartIsAWriteStillRunning) {
    // A COPY's temporary can be a new link of a message stored long ago:
    // it keeps that message's modification time.
    TempFolder folder;
    folder.Write("alice/INBOX/1.2.3,S=4.1", "x");
    fs::last_write_time(folder.Path() / "alice/INBOX/1.2.3,S=4.1",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::create_directories(folder.Path() / "alice/Trash");
    fs::create_hard_link(folder.Path() / "alice/INBOX/1.2.3,S=4.1",
                         folder.Path() / "alice/Trash/.5.6.7,S=4.tmp");
    EXPECT_EQ(RemoveUnfinishedMessageFiles(folder.Path(), start), 0);
    EXPECT_TRUE(fs::exists(folder.Path() / "alice/Trash/.5.6.7,S=4.tmp"));
}

} // namespace
