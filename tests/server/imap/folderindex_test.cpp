// The folder sync: UIDs for new files, flags from letters, numbers that stay
// put within a command, and names that never leave the account's tree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "server/imap/folderindex.h"
#include "server/imap/foldernamespace.h"
#include "server/mailstore/mailboxstore.h"
#include "tests/common/tempfolder.h"

namespace fs = std::filesystem;

namespace {

struct FolderFixture : ::testing::Test {
    TempFolder temp;
    fs::path dir = temp.Path() / "INBOX";
    fs::path dat = temp.Path() / "mailbox.dat";
    void SetUp() override { fs::create_directories(dir); }
    void Add(const std::string& name, const std::string& text = "x\r\n.\r\n") {
        temp.Write(fs::path("INBOX") / name, text);
    }
    // Until the kernel's coarse clock has passed the folder's change time.
    void WaitUntilSettled() {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        const std::int64_t change = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                                    st.st_ctim.tv_nsec + (st.st_ctim.tv_nsec == 0 ? 2000000000 : 0);
        for (;;) {
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            if (static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec > change)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(FolderFixture, NewFilesGetUidsAndFlagsComeFromLetters) {
    FolderInfo info;
    info.uidNext = 8;
    WriteFolderInfo(dat, "INBOX", info);
    Add("1.1.1,S=20.7.S");
    Add("2.1.1,S=30.7");  // a second UID 7: renamed with a fresh one
    Add("3.1.1,S=30.12"); // beyond uidnext: renamed
    Add("4.1.1,S=5.3.US");
    Add(".hidden,S=1");
    fs::create_directory(dir / "Sub");
    FolderIndex index;
    SyncFolderIndex(dir, dat, "INBOX", index, false);
    ASSERT_EQ(index.entries.size(), 4u);
    std::vector<std::int32_t> uids;
    for (auto& e : index.entries)
        uids.push_back(e.uid);
    EXPECT_EQ(uids, (std::vector<std::int32_t>{3, 7, 8, 9}));
    EXPECT_EQ(index.uidNext, 10);
    EXPECT_GT(index.uidValidity, 0u);
    EXPECT_EQ(index.messageCount, 4);
    EXPECT_EQ(index.recentCount, 2); // the two files without letters
    EXPECT_EQ(index.unseenCount, 2);
    EXPECT_EQ(index.entries[0].flags, FlagSeen);
    EXPECT_EQ(index.entries[1].flags, FlagSeen);
    EXPECT_EQ(Files(), (std::vector<std::string>{".hidden,S=1", "1.1.1,S=20.7.S", "2.1.1,S=30.8..W=3",
                                                 "3.1.1,S=30.9..W=3", "4.1.1,S=5.3.US", "Sub"}));
    // A second sync of the same index changes nothing.
    const std::uint32_t validity = index.uidValidity;
    SyncFolderIndex(dir, dat, "INBOX", index, false);
    EXPECT_EQ(index.entries.size(), 4u);
    EXPECT_EQ(index.uidValidity, validity);
}

TEST_F(FolderFixture, KeepNumbersHoldsVanishedEntriesUntilAFullSync) {
    Add("1.1.1,S=1");
    Add("2.1.1,S=1");
    Add("3.1.1,S=1");
    FolderIndex index;
    SyncFolderIndex(dir, dat, "INBOX", index, false);
    ASSERT_EQ(index.entries.size(), 3u);
    fs::remove(dir / index.entries[1].fileName);
    // Another session marks the third seen: same message, new name.
    std::string seen = index.entries[2].fileName;
    AddFlagLetter(seen, 'S');
    fs::rename(dir / index.entries[2].fileName, dir / seen);
    Add("4.1.1,S=1");
    SyncChanges changes;
    SyncFolderIndex(dir, dat, "INBOX", index, true, &changes);
    ASSERT_EQ(index.entries.size(), 4u);
    EXPECT_TRUE(index.entries[1].gone);
    EXPECT_FALSE(index.entries[2].gone);
    EXPECT_TRUE(index.entries[2].flags & FlagSeen);
    EXPECT_EQ(index.entries[2].uid, 3);
    EXPECT_EQ(changes.added, 1u);
    EXPECT_TRUE(changes.expunged.empty());
    SyncChanges full;
    SyncFolderIndex(dir, dat, "INBOX", index, false, &full);
    EXPECT_EQ(full.expunged, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(index.entries.size(), 3u);
}

TEST_F(FolderFixture, FilesSharingAStableIdStayApartThroughRenames) {
    // Stored by an earlier version, whose names could repeat: one id, two messages.
    Add("1700000000.5.7,S=9.1.S");
    Add("1700000000.5.7,S=9");
    FolderIndex index, other;
    SyncFolderIndex(dir, dat, "INBOX", index, false);
    SyncFolderIndex(dir, dat, "INBOX", other, false);
    ASSERT_EQ(index.entries.size(), 2u);
    // Another session changes the letters of both.
    for (const MessageEntry& entry : other.entries) {
        std::string name = entry.fileName;
        AddFlagLetter(name, 'F');
        fs::rename(dir / entry.fileName, dir / name);
    }
    SyncFolderIndex(dir, dat, "INBOX", index, true);
    ASSERT_EQ(index.entries.size(), 2u);
    for (const MessageEntry& entry : index.entries) {
        EXPECT_FALSE(entry.gone) << entry.fileName;
        EXPECT_TRUE(entry.flags & FlagFlagged) << entry.fileName;
        EXPECT_EQ(ReadMessageName(entry.fileName).uid, entry.uid);
    }
    // A lookup by an old name finds the file of the same UID, never its namesake.
    CFolderNames names;
    EXPECT_EQ(names.Find(dir, other.entries[1].uid, ReadMessageName(other.entries[1].fileName).stableId),
              index.entries[1].fileName);
}

TEST_F(FolderFixture, SessionsShareOneNumberingAndSeeNewMailOnlyAtTheEnd) {
    // Same second, counter past a power of ten: arrival order is numeric.
    Add("1700000000.99.7,S=1");
    Add("1700000000.100.7,S=1");
    Add("1700000000.1000.7,S=1", "a\r\n..b\r\n.\r\n");
    FolderIndex first, second;
    SyncFolderIndex(dir, dat, "INBOX", first, false);
    ASSERT_EQ(first.entries.size(), 3u);
    EXPECT_EQ(first.entries[0].fileName, "1700000000.99.7,S=1.1..W=3");
    EXPECT_EQ(first.entries[1].fileName, "1700000000.100.7,S=1.2..W=3");
    // The client size went into the name: no read needed for RFC822.SIZE.
    EXPECT_EQ(first.entries[2].size, 7);
    EXPECT_EQ(first.entries[2].uid, 3);

    // The second session renames a file (flags) and a message arrives.
    SyncFolderIndex(dir, dat, "INBOX", second, false);
    std::string seen = second.entries[0].fileName;
    AddFlagLetter(seen, 'S');
    fs::rename(dir / second.entries[0].fileName, dir / seen);
    Add("1700000001.5.7,S=1");
    // A file with a UID below what the sessions have shown, from outside.
    Add("1600000000.1.1,S=1.2");
    SyncChanges changes;
    SyncFolderIndex(dir, dat, "INBOX", first, false, &changes);
    EXPECT_TRUE(changes.expunged.empty());
    EXPECT_EQ(changes.added, 2u); // the new one, and the outsider renumbered above uidnext
    std::vector<std::int32_t> uids;
    for (auto& e : first.entries)
        uids.push_back(e.uid);
    EXPECT_EQ(uids, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(first.entries[0].flags & FlagSeen);
    EXPECT_EQ(first.entries[0].fileName, seen);
    SyncFolderIndex(dir, dat, "INBOX", second, true);
    EXPECT_EQ(second.entries.size(), 5u);
    EXPECT_EQ(second.entries.back().uid, 5);
    EXPECT_EQ(second.uidNext, 6);
}

TEST_F(FolderFixture, NewFilesAreNumberedInArrivalOrderNotNameOrder) {
    // Delivery names carry a random number after the time: it says nothing
    // of which came first. The file written and placed first does.
    const char* names[] = {"1700000000.9000.1,S=1", "1700000000.10.1,S=1", "1700000000.555.1,S=1"};
    for (int i = 0; i < 3; ++i) {
        Add(names[i]);
        fs::last_write_time(dir / names[i], fs::file_time_type::clock::now() - std::chrono::hours(3 - i));
    }
    FolderIndex index;
    SyncFolderIndex(dir, dat, "INBOX", index, false);
    ASSERT_EQ(index.entries.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(StableMessageId(index.entries[i].fileName), names[i]) << i;
}

TEST_F(FolderFixture, ClientSizeCountsTheUnstuffedText) {
    struct Case {
        std::string wire;
        std::int64_t size;
    } cases[] = {{"a\r\n..b\r\n.\r\n", 7}, {".\r\n", 0}, {"..\r\n.\r\n", 3}, {"plain\r\n", 7}, {"", 0}};
    for (const Case& c : cases) {
        temp.Write("m", c.wire);
        EXPECT_EQ(ClientMessageSize(temp.Path() / "m"), c.size) << c.wire;
    }
}

TEST_F(FolderFixture, AClaimingIndexNumbersAndClaimsANewFileInOneRename) {
    Add("1700000000.1.1,S=1");
    Add("1700000000.2.1,S=1.1.S"); // from an earlier numbering, already read
    FolderInfo info;
    info.uidNext = 2;
    WriteFolderInfo(dat, "INBOX", info);
    FolderIndex claiming, other;
    SyncFolderIndex(dir, dat, "INBOX", claiming, false, nullptr, true);
    ASSERT_EQ(claiming.entries.size(), 2u);
    EXPECT_EQ(claiming.entries[1].fileName, "1700000000.1.1,S=1.2.U.W=3");
    EXPECT_EQ(claiming.entries[1].flags, FlagRecent);
    EXPECT_EQ(claiming.recentCount, 1);
    // Every other index sees it as old and unseen.
    SyncFolderIndex(dir, dat, "INBOX", other, false);
    EXPECT_EQ(other.recentCount, 0);
    EXPECT_EQ(other.unseenCount, 1);
    EXPECT_EQ(Files(), (std::vector<std::string>{"1700000000.1.1,S=1.2.U.W=3", "1700000000.2.1,S=1.1.S"}));
}

TEST_F(FolderFixture, NewMessagesThatCameWithUidsAreClaimedInTheListingsHold) {
    // As APPEND and COPY store them: a UID, and no letters or the letter N.
    Add("1700000000.1.1,S=1.1");
    Add("1700000000.2.1,S=1.2.SN");
    Add("1700000000.3.1,S=1.3.S");
    FolderInfo info;
    info.uidNext = 4;
    WriteFolderInfo(dat, "INBOX", info);
    FolderIndex first, second;
    SyncFolderIndex(dir, dat, "INBOX", first, false, nullptr, true);
    EXPECT_EQ(first.recentCount, 2);
    // The next session lists the claimed names: none is new to it, and
    // every name it holds is the file's.
    SyncFolderIndex(dir, dat, "INBOX", second, false, nullptr, true);
    EXPECT_EQ(second.recentCount, 0);
    std::vector<std::string> held;
    for (const MessageEntry& entry : second.entries)
        held.push_back(entry.fileName);
    EXPECT_EQ(held, Files());
    EXPECT_EQ(Files(), (std::vector<std::string>{"1700000000.1.1,S=1.1.U", "1700000000.2.1,S=1.2.S",
                                                 "1700000000.3.1,S=1.3.S"}));
    // A message that arrives later is claimed by the index that lists it
    // first; the messages it already holds are not claimed again.
    Add("1700000000.4.1,S=1.4");
    SyncFolderIndex(dir, dat, "INBOX", second, true, nullptr, true);
    EXPECT_EQ(second.recentCount, 1);
    SyncFolderIndex(dir, dat, "INBOX", first, true, nullptr, true);
    EXPECT_EQ(first.recentCount, 2);
}

TEST_F(FolderFixture, MessagesAnotherSessionRenamedAreFoundWithOneListing) {
    constexpr int Count = 200;
    for (int i = 1; i <= Count; ++i)
        Add("1700000000." + std::to_string(i) + ".1,S=1." + std::to_string(i) + ".U");
    FolderIndex index;
    SyncFolderIndex(dir, dat, "INBOX", index, false);
    ASSERT_EQ(index.entries.size(), static_cast<size_t>(Count));
    // Another session flags every message after this one listed them.
    CFolderNames other, mine;
    for (const MessageEntry& entry : index.entries) {
        std::string name = entry.fileName;
        AddFlagLetter(name, 'F');
        ASSERT_TRUE(other.Rename(dir, entry.fileName, name));
    }
    for (MessageEntry& entry : index.entries) {
        auto found = mine.Find(dir, entry.uid, ReadMessageName(entry.fileName).stableId);
        ASSERT_TRUE(found) << entry.fileName;
        EXPECT_EQ(ReadMessageName(*found).letters, "UF");
        // This session's own renames keep its listing true.
        std::string seen = *found;
        AddFlagLetter(seen, 'S');
        ASSERT_TRUE(mine.Rename(dir, *found, seen));
        entry.fileName = seen;
    }
    EXPECT_EQ(mine.Listings(), 1u);
    EXPECT_EQ(mine.Find(dir, index.entries[0].uid, ReadMessageName(index.entries[0].fileName).stableId),
              index.entries[0].fileName);
    EXPECT_EQ(mine.Listings(), 1u);
    // A removed message is not found; one renamed by another session again is.
    fs::remove(dir / index.entries[1].fileName);
    std::string flagged = index.entries[2].fileName;
    RemoveFlagLetter(flagged, 'F');
    ASSERT_TRUE(other.Rename(dir, index.entries[2].fileName, flagged));
    EXPECT_EQ(mine.Find(dir, index.entries[2].uid, ReadMessageName(flagged).stableId), flagged);
    EXPECT_EQ(mine.Find(dir, index.entries[1].uid, ReadMessageName(index.entries[1].fileName).stableId),
              std::nullopt);
    EXPECT_EQ(mine.Listings(), 2u);
}

TEST_F(FolderFixture, AFolderPutBackWithItsTimesIsListedAgain) {
    Add("1.1.1,S=1.1.S");
    Add("2.1.1,S=1.2.S");
    FolderInfo info;
    info.uidNext = 4;
    WriteFolderInfo(dat, "INBOX", info);
    // A listing taken once the folder's time has settled is shared with
    // the sessions that open the folder after it.
    WaitUntilSettled();
    FolderIndex first;
    SyncFolderIndex(dir, dat, "INBOX", first, false);
    ASSERT_EQ(first.entries.size(), 2u);
    FolderIndex second;
    SyncFolderIndex(dir, dat, "INBOX", second, false);
    ASSERT_EQ(second.entries.size(), 2u);
    // A restore (cp -a, rsync, tar) brings a file and sets the folder's
    // modification time back to what it was when it was listed.
    const auto listed = fs::last_write_time(dir);
    Add("3.1.1,S=1.3.S");
    fs::last_write_time(dir, listed);
    FolderIndex later;
    SyncFolderIndex(dir, dat, "INBOX", later, false);
    EXPECT_EQ(later.entries.size(), 3u);
    SyncFolderIndex(dir, dat, "INBOX", first, false);
    EXPECT_EQ(first.entries.size(), 3u);
}

TEST(EntriesInSet, VisitsOnlyTheNamedMessages) {
    FolderIndex index;
    for (std::int32_t uid : {2, 5, 7, 9})
        index.entries.push_back(MessageEntry{.uid = uid});
    struct Case {
        const char* set;
        bool uid;
        std::vector<size_t> places;
    } cases[] = {
        {"1:*", false, {0, 1, 2, 3}},
        {"3,1", false, {0, 2}},
        {"2:3,3:4", false, {1, 2, 3}},
        {"5", false, {}},
        {"4:2", false, {1, 2, 3}},
        {"5:8", true, {1, 2}},
        {"*", true, {3}},
        {"10:*", true, {3}},
        {"1,3:4", true, {}},
        {"9,2", true, {0, 3}},
    };
    for (const Case& c : cases) {
        SequenceSet set;
        ASSERT_TRUE(ParseSequenceSet(c.set, set)) << c.set;
        EXPECT_EQ(EntriesInSet(index, set, c.uid), c.places) << c.set << (c.uid ? " by UID" : "");
    }
    EXPECT_TRUE(EntriesInSet(FolderIndex(), SequenceSet{{1, SequenceStar}}, false).empty());
}

TEST(FolderNamespace, RefusesNamesOutsideTheTree) {
    TempFolder temp;
    fs::create_directories(temp.Path() / "bob" / "INBOX");
    fs::create_directories(temp.Path() / "bob" / "Projects" / "Plans");
    fs::create_directories(temp.Path() / "bobby" / "INBOX");
    CFolderNamespace folders;
    folders.SetAccount(temp.Path() / "bob", "bob@x", temp.Path() / "@PubMBox");
    for (const char* bad :
         {"", " ", "..", "../bobby/INBOX", "INBOX/..", "./INBOX", "a//b", "a/", "/a", "a\\b", "..\\bobby",
          "a\x01"
          "b",
          ".hidden"})
        EXPECT_FALSE(folders.Resolve(bad)) << bad;
    auto inbox = folders.Resolve(" inbox ");
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->name, "INBOX"); // matched without regard to case
    EXPECT_EQ(inbox->directory, temp.Path() / "bob" / "INBOX");
    auto plans = folders.Resolve("projects/PLANS");
    ASSERT_TRUE(plans);
    EXPECT_EQ(plans->section, "Projects\\Plans");
    EXPECT_TRUE(CFolderNamespace::Exists(*plans));
    auto nosuch = folders.Resolve("@nosuch"); // no visible public mailbox: an own name
    ASSERT_TRUE(nosuch);
    EXPECT_FALSE(nosuch->isPublic);
    EXPECT_FALSE(CFolderNamespace::Exists(*nosuch));
}
