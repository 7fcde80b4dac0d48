#include "server/mailstore/mailboxstore.h"
#include "server/mailstore/mailboxwriter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <thread>

#include <unistd.h>

#include "tests/common/tempfolder.h"

namespace fs = std::filesystem;

namespace {

TEST(MessageFileName, ParsesSizeUidAndLetters) {
    struct Case {
        const char* name;
        std::int64_t size;
        std::int32_t uid;
        const char* letters;
    } cases[] = {
        {"1.2.3,S=238", 238, 0, ""},     {"1.2.3,S=238.17.FS", 238, 17, "FS"},
        {"1.2.3,S=238..S", 238, 0, "S"}, {"1.2.3,S=238.x.U", 238, 0, "U"},
        {"no-size-here", 0, 0, ""},
    };
    for (const Case& c : cases) {
        std::int64_t size = -1;
        std::int32_t uid = -1;
        EXPECT_EQ(ParseMessageFileName(c.name, size, uid), c.letters) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_EQ(uid, c.uid) << c.name;
    }
}

TEST(MessageFileName, LetterOperations) {
    struct Case {
        const char* before;
        char op; // + add, - remove
        char letter;
        const char* after;
    } cases[] = {
        {"b,S=10.5.SF", '+', 'S', "b,S=10.5.FS"}, {"b,S=10.5", '+', 'S', "b,S=10.5.S"},
        {"b,S=10", '+', 'U', "b,S=10..U"},        {"b,S=10.5.U", '-', 'U', "b,S=10.5"},
        {"b,S=10.5", '-', 'U', "b,S=10.5"},       {"b,S=10.5.SUS", '-', 'S', "b,S=10.5.U"},
    };
    for (const Case& c : cases) {
        std::string name = c.before;
        if (c.op == '+')
            AddFlagLetter(name, c.letter);
        else
            RemoveFlagLetter(name, c.letter);
        EXPECT_EQ(name, c.after) << c.before << c.op << c.letter;
    }
    std::string name = "b,S=10.5.SF";
    SetFlagLetters(name, "");
    EXPECT_EQ(name, "b,S=10.5");
    SetFlagLetters(name, "RT");
    EXPECT_EQ(name, "b,S=10.5.RT");
}

TEST(MessageFileName, ANewMessageIsClaimedOnce) {
    // A name, whether it is new, and the name after a claim.
    const std::pair<const char*, const char*> cases[] = {
        {"b,S=10.5", "b,S=10.5.U"},   {"b,S=10.5..W=7", "b,S=10.5.U.W=7"},     {"b,S=10.5.SN", "b,S=10.5.S"},
        {"b,S=10.5.N", "b,S=10.5.U"}, {"b,S=10.5.FTN.W=7", "b,S=10.5.FT.W=7"}, {"b,S=10.5.U", nullptr},
        {"b,S=10.5.S", nullptr},      {"b,S=10.5.NSN", "b,S=10.5.S"},          {"b,S=.5.N", "b,S=.5.U"},
        {"b,S=10", "b,S=10..U"},
    };
    for (const auto& [before, after] : cases) {
        std::string name = before;
        EXPECT_EQ(IsNewMessageName(name), after != nullptr) << before;
        EXPECT_EQ(ClaimNewMessage(name), after != nullptr) << before;
        EXPECT_EQ(name, after ? after : before);
        EXPECT_FALSE(IsNewMessageName(name)) << name;
    }
}

TEST(MessageFileName, CopyGetsAStableIdOfItsOwn) {
    struct Case {
        const char* source;
        const char* rest; // what follows the base
    } cases[] = {{"b,S=10.5.SF", ",S=10.9.SF"}, {"b,S=10", ",S=10.9"}, {"1.2.3,S=77.4", ",S=77.9"}};
    for (const Case& c : cases) {
        std::string copy = MakeCopyFileName(c.source, 9);
        EXPECT_TRUE(copy.ends_with(c.rest)) << copy;
        EXPECT_NE(StableMessageId(copy), StableMessageId(c.source)) << copy;
    }
}

TEST(MessageFileName, FreshNamesNeverShareAStableId) {
    // Many copies of one message in one second by one thread: a random
    // number below 10000 in the base would repeat long before this.
    std::set<std::string> ids;
    for (int i = 0; i < 20000; ++i) {
        ids.insert(StableMessageId(MakeCopyFileName("1.2.3,S=10.4.S", i + 1)));
        ids.insert(StableMessageId(MakeDeliveryFileName(10)));
        ids.insert(StableMessageId(MakeAppendFileName(10, i + 1)));
    }
    EXPECT_EQ(ids.size(), 60000u);
}

TEST(MessageFileName, StableIdSurvivesUidAndFlags) {
    EXPECT_EQ(StableMessageId("100.42.7,S=238"), "100.42.7,S=238");
    EXPECT_EQ(StableMessageId("100.42.7,S=238.17"), "100.42.7,S=238");
    EXPECT_EQ(StableMessageId("100.42.7,S=238.17.FS"), "100.42.7,S=238");
    EXPECT_EQ(StableMessageId("plain.txt"), "plain");
    EXPECT_EQ(StableMessageId(".hidden"), ".hidden");
    EXPECT_EQ(StableMessageId("nodot"), "nodot");
}

TEST(MessageFileName, NewNamesHaveTheirFields) {
    std::int64_t size;
    std::int32_t uid;
    std::string delivered = MakeDeliveryFileName(1234);
    EXPECT_EQ(ParseMessageFileName(delivered, size, uid), "");
    EXPECT_EQ(size, 1234);
    EXPECT_EQ(uid, 0);
    std::string appended = MakeAppendFileName(55, 7, "S");
    EXPECT_EQ(ParseMessageFileName(appended, size, uid), "S");
    EXPECT_EQ(size, 55);
    EXPECT_EQ(uid, 7);
    EXPECT_EQ(ClientSizeOfName(appended), -1);
    // The served sizes ride after the letters (POP3's only where it differs);
    // the stable id and the rest stay.
    std::string sized = appended;
    SetServedSizes(sized, 52, 52);
    EXPECT_EQ(sized, appended + ".W=52");
    EXPECT_EQ(ClientSizeOfName(sized), 52);
    EXPECT_EQ(ReadMessageName(sized).lineSize, 52);
    EXPECT_EQ(StableMessageId(sized), StableMessageId(appended));
    std::string delivered4 = "1.2.3,S=10";
    SetServedSizes(delivered4, 7, 9);
    EXPECT_EQ(delivered4, "1.2.3,S=10...W=7.L=9");
    AddFlagLetter(delivered4, 'S');
    EXPECT_EQ(delivered4, "1.2.3,S=10..S.W=7.L=9");
    RemoveFlagLetter(delivered4, 'S');
    SetFlagLetters(delivered4, "FS");
    EXPECT_EQ(WithUid(delivered4, 9), "1.2.3,S=10.9.FS.W=7.L=9");
    EXPECT_EQ(ReadMessageName(WithUid(delivered4, 9)).clientSize, 7);
    EXPECT_EQ(ReadMessageName(WithUid(delivered4, 9)).lineSize, 9);
    EXPECT_EQ(StableMessageId(delivered4), "1.2.3,S=10");
    for (const char* bad :
         {"1.2.3,S=10.1.S.W=", "1.2.3,S=10.1.S.W=x", "1.2.3,S=10.1.S.X=5", "1.2.3,S=10.1.S.L=5"})
        EXPECT_EQ(ReadMessageName(bad).lineSize, -1) << bad;
    EXPECT_EQ(ReadMessageName("1.2.3,S=10.1.S.W=4.L=x").lineSize, 4);
}

class MailboxDatTest : public ::testing::Test {
  protected:
    fs::path Dat() const { return folder.Path() / "mailbox.dat"; }
    TempFolder folder;
};

TEST_F(MailboxDatTest, WriteReadAndSectionOrder) {
    FolderInfo info;
    ASSERT_TRUE(ReadFolderInfo(Dat(), "INBOX", info)); // no file: zeros
    EXPECT_EQ(info.uidNext, 0);
    EXPECT_EQ(info.uidValidity, 0);

    FolderInfo sent{5, 1000, 1};
    ASSERT_TRUE(WriteFolderInfo(Dat(), "Sent", sent));
    FolderInfo inbox{};
    ASSERT_TRUE(WriteFolderInfo(Dat(), "INBOX", inbox));
    EXPECT_EQ(inbox.uidNext, 1); // filled in the caller's record too
    EXPECT_GT(inbox.uidValidity, 0);
    // Rewriting a section moves it to the end; "sent" and "Sent" share it.
    ASSERT_TRUE(WriteFolderInfo(Dat(), "sent", sent));
    EXPECT_EQ(folder.Read("mailbox.dat"),
              "[inbox]\r\nuidnext=1\r\nuidvalidity=" + std::to_string(inbox.uidValidity) +
                  "\r\nsubscribe=false\r\n[sent]\r\nuidnext=5\r\nuidvalidity=1000\r\n"
                  "subscribe=true\r\n");
    ASSERT_TRUE(ReadFolderInfo(Dat(), "SENT", info));
    EXPECT_EQ(info.uidNext, 5);
    EXPECT_EQ(info.uidValidity, 1000);
    EXPECT_EQ(info.subscribed, 1);

    ASSERT_TRUE(DeleteFolderSection(Dat(), "inbox"));
    std::vector<std::string> names;
    ListFolderSections(Dat(), names, false);
    EXPECT_EQ(names, std::vector<std::string>{"sent"});
}

TEST_F(MailboxDatTest, HandWrittenFile) {
    folder.Write("mailbox.dat", "[Upper]\r\nuidnext=9\r\n[work]\r\nuid next = 4\r\nsubscribe= true \r\n"
                                "[]\r\n[ ]\r\n[@sales]\r\nuidnext=3\r\n[@]\r\n[flag]\r\nsubscribe=TRUE\r\n");
    FolderInfo info;
    ReadFolderInfo(Dat(), "upper", info); // a header in upper case is not found
    EXPECT_EQ(info.uidNext, 0);
    ReadFolderInfo(Dat(), "work", info); // blanks are removed
    EXPECT_EQ(info.uidNext, 4);
    EXPECT_EQ(info.subscribed, 1);
    ReadFolderInfo(Dat(), "flag", info);
    EXPECT_EQ(info.subscribed, 0);
    std::vector<std::string> names;
    ListFolderSections(Dat(), names, true);
    EXPECT_EQ(names, std::vector<std::string>{"@sales"});
    ListFolderSections(Dat(), names, false);
    EXPECT_EQ(names, (std::vector<std::string>{"Upper", "work", "@sales", "@", "flag"}));
}

TEST_F(MailboxDatTest, AllocateUidCountsAndWraps) {
    EXPECT_EQ(AllocateUid(Dat(), "INBOX"), 1);
    EXPECT_EQ(AllocateUid(Dat(), "INBOX"), 2);
    FolderInfo info;
    ReadFolderInfo(Dat(), "inbox", info);
    EXPECT_EQ(info.uidNext, 3);
    EXPECT_NEAR(info.uidValidity, std::time(nullptr), 5);

    // The last UID renews the validity: UID 1 never comes back under the old one.
    struct Case {
        std::int32_t validity;
        bool renewedToNow;
    } cases[] = {{77, true}, {std::int32_t(std::time(nullptr)) + 1000, false}};
    for (const Case& c : cases) {
        FolderInfo last{MaxMessageUid, c.validity, 1};
        WriteFolderInfo(Dat(), "Big", last);
        EXPECT_EQ(AllocateUid(Dat(), "Big"), MaxMessageUid);
        ReadFolderInfo(Dat(), "big", info);
        EXPECT_EQ(info.uidNext, 1);
        EXPECT_GT(info.uidValidity, c.validity);
        if (c.renewedToNow)
            EXPECT_NEAR(info.uidValidity, std::time(nullptr), 5);
        EXPECT_EQ(info.subscribed, 1);
        EXPECT_EQ(AllocateUid(Dat(), "Big"), 1);
    }
}

TEST_F(MailboxDatTest, BlocksOfUidsComeInOneStep) {
    EXPECT_EQ(AllocateUids(Dat(), "Trash", 5), 1);
    EXPECT_EQ(AllocateUid(Dat(), "Trash"), 6);
    EXPECT_EQ(AllocateUids(Dat(), "Trash", 3), 7);
    EXPECT_EQ(AllocateUids(Dat(), "Trash", 0), 0);
    // A block that does not fit before the last UID starts a new validity at 1.
    FolderInfo info{MaxMessageUid - 1, 500, 0};
    WriteFolderInfo(Dat(), "Big", info);
    EXPECT_EQ(AllocateUids(Dat(), "Big", 3), 1);
    ReadFolderInfo(Dat(), "big", info);
    EXPECT_EQ(info.uidNext, 4);
    EXPECT_GT(info.uidValidity, 500);
    // One that ends on the last UID is handed out whole.
    info = FolderInfo{MaxMessageUid - 1, 500, 0};
    WriteFolderInfo(Dat(), "Edge", info);
    EXPECT_EQ(AllocateUids(Dat(), "Edge", 2), MaxMessageUid - 1);
    ReadFolderInfo(Dat(), "edge", info);
    EXPECT_EQ(info.uidNext, 1);
}

TEST_F(MailboxDatTest, SectionChangesKeepUidsTakenMeanwhile) {
    // Subscribing and moving a section read and write under the lock: a UID
    // taken between would otherwise come back.
    constexpr int Rounds = 40;
    std::thread allocator([&] {
        for (int i = 0; i < Rounds; ++i)
            AllocateUid(Dat(), "INBOX");
    });
    for (int i = 0; i < Rounds; ++i)
        UpdateFolderInfo(Dat(), "INBOX", [i](FolderInfo& info) { info.subscribed = i % 2; });
    allocator.join();
    FolderInfo info;
    ReadFolderInfo(Dat(), "inbox", info);
    EXPECT_EQ(info.uidNext, Rounds + 1);
    const std::int32_t validity = info.uidValidity;
    ASSERT_TRUE(MoveFolderSection(Dat(), "INBOX", "Archive\\Old"));
    ReadFolderInfo(Dat(), "archive\\old", info);
    EXPECT_EQ(info.uidNext, Rounds + 1);
    EXPECT_EQ(info.uidValidity, validity);
    ReadFolderInfo(Dat(), "inbox", info);
    EXPECT_EQ(info.uidNext, 0);
}

TEST_F(MailboxDatTest, ConcurrentAllocationsNeverRepeat) {
    constexpr int Threads = 8, PerThread = 25;
    std::vector<std::vector<std::int32_t>> taken(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i)
                taken[t].push_back(AllocateUid(Dat(), t % 2 ? "INBOX" : "Sent"));
        });
    for (auto& w : workers)
        w.join();
    std::set<std::int32_t> inbox, sent;
    for (int t = 0; t < Threads; ++t)
        for (std::int32_t uid : taken[t])
            EXPECT_TRUE((t % 2 ? inbox : sent).insert(uid).second) << "UID " << uid << " handed out twice";
    EXPECT_EQ(inbox.size(), size_t(Threads / 2 * PerThread));
    EXPECT_EQ(*inbox.rbegin(), Threads / 2 * PerThread);
}

TEST_F(MailboxDatTest, FailedWriteHandsOutNoUid) {
    fs::path missing = folder.Path() / "gone" / "mailbox.dat";
    EXPECT_EQ(AllocateUid(missing, "INBOX"), 0);
}

TEST_F(MailboxDatTest, RenameWithUidSkipsTakenNames) {
    folder.Write("INBOX/1.2.3,S=10", "a");
    folder.Write("INBOX/1.2.3,S=10.17", "taken");
    folder.Write("INBOX/abc", "b");
    std::string name = "1.2.3,S=10";
    std::int32_t uid = 17;
    ASSERT_TRUE(RenameWithUid(folder.Path() / "INBOX", name, uid));
    EXPECT_EQ(uid, 18);
    EXPECT_EQ(name, "1.2.3,S=10.18");
    EXPECT_EQ(folder.Read("INBOX/1.2.3,S=10.17"), "taken");
    EXPECT_EQ(folder.Read("INBOX/" + name), "a");

    name = "abc";
    uid = 3;
    ASSERT_TRUE(RenameWithUid(folder.Path() / "INBOX", name, uid));
    EXPECT_EQ(name, "abc,S=.3");

    // Past the last UID it gives up rather than start again at 1.
    folder.Write("INBOX/4.5.6,S=1", "c");
    folder.Write("INBOX/4.5.6,S=1.2147483647", "taken");
    name = "4.5.6,S=1";
    uid = MaxMessageUid;
    EXPECT_FALSE(RenameWithUid(folder.Path() / "INBOX", name, uid));
    EXPECT_EQ(folder.Read("INBOX/4.5.6,S=1"), "c");
    EXPECT_FALSE(fs::exists(folder.Path() / "INBOX" / "4.5.6,S=1.1"));
}

TEST_F(MailboxDatTest, StoredMessageIsFoundAfterAFlagRename) {
    fs::create_directories(folder.Path() / "INBOX");
    using namespace std::string_literals;
    const std::string wire = "Subject: x\r\n\r\nbody\0with nul\r\n.\r\n"s;
    auto name = StoreMessageFile(folder.Path() / "INBOX", wire);
    ASSERT_TRUE(name);
    EXPECT_EQ(folder.Read("INBOX/" + *name), wire);
    std::int64_t size;
    std::int32_t uid;
    ParseMessageFileName(*name, size, uid);
    EXPECT_EQ(size, static_cast<std::int64_t>(wire.size()));

    std::string renamed = *name;
    uid = 4;
    ASSERT_TRUE(RenameWithUid(folder.Path() / "INBOX", renamed, uid));
    const std::string numbered = renamed;
    AddFlagLetter(renamed, 'S');
    fs::rename(folder.Path() / "INBOX" / numbered, folder.Path() / "INBOX" / renamed);
    EXPECT_EQ(StableMessageId(renamed), StableMessageId(*name));
    // No temporary file is left behind.
    int files = 0;
    for (auto& entry : fs::directory_iterator(folder.Path() / "INBOX"))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(MailboxDatTest, IndexFindsRenamedCopiesWithoutListingPerLookup) {
    const fs::path inbox = folder.Path() / "INBOX";
    // Two copies that share a stable id (as older versions made them) and
    // a hundred other messages.
    folder.Write("INBOX/1.2.3,S=5.1", "first");
    folder.Write("INBOX/1.2.3,S=5.2", "other");
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i)
        names.push_back(*StoreMessageFile(inbox, "m" + std::to_string(i)));
    CMessageFileIndex index(inbox);
    const std::uint64_t first = index.InodeOf("1.2.3,S=5.1"), second = index.InodeOf("1.2.3,S=5.2");
    std::vector<std::uint64_t> inodes;
    for (const std::string& name : names)
        inodes.push_back(index.InodeOf(name));
    ASSERT_NE(first, 0u);

    // Another session flags every message.
    auto flag = [&](const std::string& name) {
        std::string flagged = name;
        AddFlagLetter(flagged, 'S');
        fs::rename(inbox / name, inbox / flagged);
        return flagged;
    };
    const std::string firstNow = flag("1.2.3,S=5.1"), secondNow = flag("1.2.3,S=5.2");
    std::vector<std::string> flagged;
    for (const std::string& name : names)
        flagged.push_back(flag(name));

    EXPECT_EQ(index.Find("1.2.3,S=5.2", second), secondNow);
    EXPECT_EQ(index.Find("1.2.3,S=5.1", first), firstNow);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(index.Find(names[i], inodes[i]), flagged[i]);
    EXPECT_EQ(index.Listings(), 1u);
    // Without the inode a shared id names neither copy; a unique one is found.
    EXPECT_EQ(index.Find("1.2.3,S=5.1"), std::nullopt);
    EXPECT_EQ(index.Find(names[0]), flagged[0]);
    // A message that has gone is not mistaken for another.
    fs::remove(inbox / secondNow);
    EXPECT_EQ(index.Find("1.2.3,S=5.2", second), std::nullopt);
    EXPECT_EQ(index.Find("../INBOX/1.2.3,S=5.1", first), std::nullopt);
}

TEST_F(MailboxDatTest, IndexTellsLinksOfOneFileApart) {
    // A copy made by COPY into the same folder may be a second link of its
    // message: one inode, two stable ids.
    const fs::path inbox = folder.Path() / "INBOX";
    folder.Write("INBOX/1.1.1,S=5.1", "first");
    ASSERT_EQ(::link((inbox / "1.1.1,S=5.1").c_str(), (inbox / "2.2.2,S=5.2").c_str()), 0);
    CMessageFileIndex index(inbox);
    const std::uint64_t inode = index.InodeOf("2.2.2,S=5.2");
    ASSERT_EQ(inode, index.InodeOf("1.1.1,S=5.1"));
    fs::rename(inbox / "1.1.1,S=5.1", inbox / "1.1.1,S=5.1.S");
    fs::rename(inbox / "2.2.2,S=5.2", inbox / "2.2.2,S=5.2.F");
    EXPECT_EQ(index.Find("2.2.2,S=5.2", inode), "2.2.2,S=5.2.F");
    EXPECT_EQ(index.Find("1.1.1,S=5.1", inode), "1.1.1,S=5.1.S");
}

} // namespace

TEST_F(MailboxDatTest, AFolderMadeAgainGetsAGreaterValidity) {
    // Deleted and made again within one second: never the old value back.
    std::vector<std::int32_t> given;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(AllocateUid(Dat(), "Work"), 1);
        FolderInfo info;
        ReadFolderInfo(Dat(), "work", info);
        given.push_back(info.uidValidity);
        ASSERT_TRUE(DeleteFolderSection(Dat(), "Work"));
    }
    EXPECT_LT(given[0], given[1]);
    EXPECT_LT(given[1], given[2]);
    // A value ahead of the clock, since deleted, is passed too.
    FolderInfo ahead{4, static_cast<std::int32_t>(std::time(nullptr)) + 500, 0};
    ASSERT_TRUE(WriteFolderInfo(Dat(), "Ahead", ahead));
    ASSERT_TRUE(DeleteFolderSection(Dat(), "Ahead"));
    FolderInfo again{};
    ASSERT_TRUE(WriteFolderInfo(Dat(), "Ahead", again));
    EXPECT_GT(again.uidValidity, ahead.uidValidity);
}
