#include "common/accounts/quota.h"
#include "common/accounts/usagerecount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class QuotaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_root =
            fs::temp_directory_path() / ("quota_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "INBOX");
        m_usage = m_root / "mailsize.dat";
    }
    void TearDown() override { fs::remove_all(m_root); }

    static void WriteText(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadText(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void AddMessage(const std::string& name, std::size_t diskBytes = 10) {
        WriteText(m_root / "INBOX" / name, std::string(diskBytes, 'x'));
    }

    fs::path m_root;
    fs::path m_usage;
};

TEST_F(QuotaTest, MissingFileIsCreatedWithNewLimitsAndNotTested) {
    std::int64_t size = -1, count = -1, sizeLimit = 5000, countLimit = 10;
    EXPECT_EQ(0, CheckUsageQuota(m_usage, 1000, 1, &size, &count, &sizeLimit, &countLimit, false));
    EXPECT_EQ(1000, size);
    EXPECT_EQ(1, count);
    EXPECT_EQ("5000S 10C\r\n", ReadText(m_usage));

    // Even an item beyond the limits fits a file that did not exist.
    fs::remove(m_usage);
    EXPECT_EQ(0, CheckUsageQuota(m_usage, 9000, 1, &size, &count, &sizeLimit, &countLimit, false));
    EXPECT_EQ(-1,
              CheckUsageQuota(m_root / "missing" / "x.dat", 1, 1, nullptr, nullptr, nullptr, nullptr, false));
}

TEST_F(QuotaTest, VerdictsFromTheLinesOfTheFile) {
    struct Case {
        std::string content;
        std::int64_t addSize, addCount;
        int verdict;
        std::int64_t size, count;
    } cases[] = {
        // Far from the limits: the file's lines are summed.
        {"5000S 10C\r\n3000 3\r\n-500 -1\r\n", 100, 1, 0, 2600, 3},
        // Limits 0 and 0 never refuse.
        {"0S 0C\r\n900000000000 90000\r\n", 1000, 1, 0, 900000001000, 90001},
        // Lines without a blank are skipped; a later header replaces an earlier one.
        {"100S 1C\r\ngarbage\r\n5000S 10C\r\n10 1\r\n", 10, 1, 0, 20, 2},
        // AddUsage on a missing file: no header, limits 0.
        {"300 1\r\n", 10, 1, 0, 310, 2},
        // Totals beyond 4 GiB do not overflow.
        {"0S 0C\r\n4294967296 1\r\n4294967296 1\r\n", 1, 1, 0, 8589934593, 3},
    };
    for (const Case& c : cases) {
        WriteText(m_usage, c.content);
        std::int64_t size = -1, count = -1;
        EXPECT_EQ(c.verdict,
                  CheckUsageQuota(m_usage, c.addSize, c.addCount, &size, &count, nullptr, nullptr, false))
            << c.content;
        EXPECT_EQ(c.size, size) << c.content;
        EXPECT_EQ(c.count, count) << c.content;
        EXPECT_EQ(c.content, ReadText(m_usage)) << "a check far from the limits leaves the file unchanged";
    }
}

TEST_F(QuotaTest, ReachingTheLimitRebuildsFromTheFolders) {
    AddMessage("1,S=1200");
    AddMessage("2,S=1300");
    AddMessage(".hidden,S=99999");
    fs::create_directories(m_root / ".Hidden");
    AddMessage("../.Hidden/3,S=99999");
    WriteText(m_root / "userinfo.dat", std::string(5000, 'u')); // top-level files do not count
    WriteText(m_usage, "5000S 10C\r\n3000 3\r\n1500 1\r\n");

    std::int64_t size = 0, count = 0;
    // 600 + 4500 reaches 5000: the folders are counted instead (2500 bytes, 2 messages).
    EXPECT_EQ(0, CheckUsageQuota(m_usage, 600, 1, &size, &count, nullptr, nullptr, false));
    EXPECT_EQ(3100, size);
    EXPECT_EQ(3, count);
    EXPECT_EQ("5000S 10C\r\n2500 2\r\n", ReadText(m_usage));

    // Past the limits after the recount.
    EXPECT_EQ(1, CheckUsageQuota(m_usage, 2600, 1, &size, &count, nullptr, nullptr, false));
    EXPECT_EQ(5100, size);
    WriteText(m_usage, "0S 2C\r\n0 2\r\n");
    EXPECT_EQ(2, CheckUsageQuota(m_usage, 1, 1, &size, &count, nullptr, nullptr, false));
    EXPECT_EQ(3, count);
}

// The file is appended to without a sync: a crash can leave NUL bytes in
// place of its lines, or a line cut short. Such a file is counted again from
// the mailbox, never read as the little it still holds.
TEST_F(QuotaTest, AFileThatCannotBeReadWholeIsCountedAgain) {
    AddMessage("1,S=1200");
    AddMessage("2,S=1300");
    const std::string nuls(2000, '\0');
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"NUL bytes only", nuls},
        {"NUL bytes after sound lines", "5000S 10C\r\n1200 1\r\n" + std::string(8, '\0')},
        {"NUL bytes, then a line appended after the crash", nuls + "10 1\r\n"},
        {"last line cut", "5000S 10C\r\n1200 1\r\n13"},
        {"a line too long to be one", "5000S 10C\r\n" + std::string(200, '1') + "\r\n"},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        WriteText(m_usage, c.content);
        // A delivery with the account's limits: the mailbox holds 2500 bytes.
        std::int64_t size = 0, count = 0, sizeLimit = 5000, countLimit = 10;
        EXPECT_EQ(1, CheckUsageQuota(m_usage, 3000, 1, &size, &count, &sizeLimit, &countLimit, false))
            << c.what;
        EXPECT_EQ(5500, size) << c.what;
        EXPECT_EQ(3, count) << c.what;
        EXPECT_EQ("5000S 10C\r\n2500 2\r\n", ReadText(m_usage)) << c.what;
        // Without limits given (a reader of the totals) the same count.
        WriteText(m_usage, c.content);
        EXPECT_EQ(0, CheckUsageQuota(m_usage, 0, 0, &size, &count, nullptr, nullptr, false)) << c.what;
        EXPECT_EQ(2500, size) << c.what;
        EXPECT_EQ(2, count) << c.what;
    }
}

TEST_F(QuotaTest, AnAppendNeverRunsOnFromACutLine) {
    // The cut line goes as if never begun; NUL bytes stay for the next check.
    WriteText(m_usage, "0S 0C\r\n1200 1\r\n13");
    ASSERT_TRUE(AddUsage(m_usage, 1300, 1));
    EXPECT_EQ("0S 0C\r\n1200 1\r\n1300 1\r\n", ReadText(m_usage));
    WriteText(m_usage, "-5");
    ASSERT_TRUE(SubtractUsage(m_usage, 10, 1));
    EXPECT_EQ("-10 -1\r\n", ReadText(m_usage));
    const std::string damaged = "0S 0C\r\n" + std::string(9, '\0');
    WriteText(m_usage, damaged);
    ASSERT_TRUE(AddUsage(m_usage, 10, 1));
    EXPECT_EQ(damaged + "10 1\r\n", ReadText(m_usage));

    // A network store's file in the same state is counted again from the store.
    const fs::path store = m_root / "netstore";
    fs::create_directories(store);
    WriteText(store / "a.bin", std::string(100, 'a'));
    const fs::path usage = m_root / "ftpsize.dat";
    WriteText(usage, std::string(30, '\0'));
    std::int64_t seenSize = -1, seenCount = -1;
    ASSERT_TRUE(UpdateFolderUsage(usage, store, 1000, 10, [&](std::int64_t size, std::int64_t count) {
        seenSize = size;
        seenCount = count;
        return UsageChange{};
    }));
    EXPECT_EQ(100, seenSize);
    EXPECT_EQ(1, seenCount);
    EXPECT_EQ("1000S 10C\r\n100 1\r\n", ReadText(usage));
}

TEST_F(QuotaTest, NegativeTotalsAreRebuiltAndNeverReported) {
    AddMessage("1,S=700");
    WriteText(m_usage, "0S 0C\r\n100 1\r\n");
    ASSERT_TRUE(SubtractUsage(m_usage, 500, 3));
    EXPECT_EQ("0S 0C\r\n100 1\r\n-500 -3\r\n", ReadText(m_usage));
    std::int64_t size = -1, count = -1;
    EXPECT_EQ(0, CheckUsageQuota(m_usage, 0, 0, &size, &count, nullptr, nullptr, false));
    EXPECT_EQ(700, size);
    EXPECT_EQ(1, count);
    EXPECT_EQ("0S 0C\r\n700 1\r\n", ReadText(m_usage));
}

TEST_F(QuotaTest, LongFilesAreFoldedAndNewLimitsWritten) {
    std::string content = "0S 0C\r\n";
    for (int i = 0; i < 600; ++i)
        content += "10 1\r\n";
    WriteText(m_usage, content);
    std::int64_t size = 0, count = 0;
    EXPECT_EQ(0, CheckUsageQuota(m_usage, 5, 1, &size, &count, nullptr, nullptr, false));
    EXPECT_EQ(6005, size);
    EXPECT_EQ("0S 0C\r\n6000 600\r\n", ReadText(m_usage));

    // New limits replace the header and judge the item.
    std::int64_t sizeLimit = 1000000, countLimit = 600;
    EXPECT_EQ(0, CheckUsageQuota(m_usage, 0, 0, &size, &count, &sizeLimit, &countLimit, false));
    EXPECT_EQ("1000000S 600C\r\n6000 600\r\n", ReadText(m_usage));
}

// After a crash a file may have lost whole lines and still read well. Until
// the start-up has counted every file again, each check counts its own file
// first; afterwards the file's lines are trusted again.
TEST_F(QuotaTest, WhileTheStartUpRecountIsOwedEachFileIsCountedAtItsFirstCheck) {
    AddMessage("1,S=1200");
    AddMessage("2,S=1300");
    // The net store lies outside the mailbox.
    const fs::path store = m_root.string() + "-netstore";
    fs::create_directories(store);
    WriteText(store / "a.bin", std::string(100, 'a'));
    const fs::path ftpUsage = m_root / "ftpsize.dat";
    // Each lost its last line.
    WriteText(m_usage, "5000S 10C\r\n1200 1\r\n");
    WriteText(ftpUsage, "1000S 10C\r\n");
    std::int64_t seenSize = -1;
    auto look = [&](std::int64_t size, std::int64_t) {
        seenSize = size;
        return UsageChange{};
    };

    SetUsageRecountOwed(true);
    std::int64_t size = 0, count = 0;
    EXPECT_EQ(0, CheckUsageQuota(m_usage, 100, 1, &size, &count, nullptr, nullptr, false));
    EXPECT_EQ(2600, size);
    EXPECT_EQ(3, count);
    EXPECT_EQ("5000S 10C\r\n2500 2\r\n", ReadText(m_usage));
    ASSERT_TRUE(UpdateFolderUsage(ftpUsage, store, 1000, 10, look));
    EXPECT_EQ(100, seenSize);
    // Counted once: later lines are believed.
    ASSERT_TRUE(AddUsage(m_usage, 7, 1));
    EXPECT_EQ(0, CheckUsageQuota(m_usage, 0, 0, &size, &count, nullptr, nullptr, false));
    EXPECT_EQ(2507, size);

    // Once the start-up's count is done, a file is no longer counted at its check.
    SetUsageRecountOwed(false);
    WriteText(m_usage, "5000S 10C\r\n1200 1\r\n");
    EXPECT_EQ(0, CheckUsageQuota(m_usage, 0, 0, &size, &count, nullptr, nullptr, false));
    EXPECT_EQ(1200, size);
    fs::remove_all(store);
}

TEST_F(QuotaTest, PublicMailboxFileLiesBesideItsFolder) {
    fs::create_directories(m_root / "sales" / "INBOX");
    WriteText(m_root / "sales" / "INBOX" / "1,S=40", "x");
    fs::path usage = m_root / "sales.dat";
    WriteText(usage, "100S 0C\r\n90 1\r\n");
    std::int64_t size = 0;
    EXPECT_EQ(0, CheckUsageQuota(usage, 20, 1, &size, nullptr, nullptr, nullptr, true));
    EXPECT_EQ(60, size);
}

TEST_F(QuotaTest, FolderUsageCountsItsOwnFolderNotTheFileOne) {
    // The usage file lies in the mailbox folder; the counted store is elsewhere.
    const fs::path store = m_root / "netstore";
    fs::create_directories(store / "sub");
    AddMessage("mail", 500);
    WriteText(store / "a.bin", std::string(100, 'a'));
    WriteText(store / "sub" / "b.bin", std::string(50, 'b'));
    WriteText(store / ".ftp-upload-x", std::string(70, 'c')); // in progress: not counted
    const fs::path usage = m_root / "ftpsize.dat";
    std::int64_t seenSize = -1, seenCount = -1;
    auto look = [&](std::int64_t size, std::int64_t count) {
        seenSize = size;
        seenCount = count;
        return UsageChange{};
    };
    // A new file starts from a count of the store; a folder takes a place of the count.
    ASSERT_TRUE(UpdateFolderUsage(usage, store, 1000, 10, look));
    EXPECT_EQ(150, seenSize);
    EXPECT_EQ(3, seenCount);
    EXPECT_EQ("1000S 10C\r\n150 3\r\n", ReadText(usage));

    // Changes are appended, negative ones too.
    ASSERT_TRUE(UpdateFolderUsage(usage, store, 1000, 10, [](std::int64_t, std::int64_t) {
        return UsageChange{-50, -1};
    }));
    ASSERT_TRUE(UpdateFolderUsage(usage, store, 1000, 10, look));
    EXPECT_EQ(100, seenSize);
    EXPECT_EQ(2, seenCount);

    // Totals that reach a limit are counted again from the store, never from the mailbox.
    WriteUsageFile(usage, 1000, 10, 5000, 1);
    ASSERT_TRUE(UpdateFolderUsage(usage, store, 1000, 10, look));
    EXPECT_EQ(150, seenSize);
    EXPECT_EQ(3, seenCount);
}

TEST_F(QuotaTest, ReadWriteAndAppend) {
    std::int64_t size = -1, count = -1;
    ASSERT_TRUE(ReadOrCreateUsageFile(m_usage, 7000, 70, &size, &count));
    EXPECT_EQ(0, size);
    EXPECT_EQ("7000S 70C\r\n", ReadText(m_usage));
    ASSERT_TRUE(AddUsage(m_usage, 5000000000LL, 2));
    ASSERT_TRUE(ReadOrCreateUsageFile(m_usage, 1, 1, &size, &count));
    EXPECT_EQ(5000000000LL, size);
    EXPECT_EQ(2, count);
    EXPECT_EQ("7000S 70C\r\n5000000000 2\r\n", ReadText(m_usage));
    ASSERT_TRUE(WriteUsageFile(m_usage, 1, 2, 3, 4));
    EXPECT_EQ("1S 2C\r\n3 4\r\n", ReadText(m_usage));
    EXPECT_FALSE(AddUsage(m_root / "nofolder" / "x.dat", 1, 1));
    EXPECT_FALSE(ReadOrCreateUsageFile(m_root / "nofolder" / "x.dat", 0, 0, &size, &count));
}

TEST_F(QuotaTest, FolderScans) {
    AddMessage("a,S=1234", 1);
    AddMessage("b,S=", 7); // too short for the name rule: size on disk
    AddMessage("c", 11);   // no name rule: size on disk
    AddMessage("d,S=6000000000", 1);
    fs::create_directories(m_root / "Sent" / "deep");
    WriteText(m_root / "Sent" / "deep" / "e,S=5", "");
    std::uint64_t size = 0;
    std::int64_t count = 0;
    EXPECT_TRUE(ComputeMailboxUsage(m_root, &size, &count, true));
    EXPECT_EQ(1234u + 7 + 11 + 6000000000u + 5, size);
    EXPECT_EQ(5, count);

    std::int64_t diskSize = 0, files = 0;
    EXPECT_TRUE(ComputeFolderUsage(m_root, &diskSize, &files));
    EXPECT_EQ(1 + 7 + 11 + 1 + 0, diskSize);
    EXPECT_EQ(5 + 3, files); // INBOX, Sent and Sent/deep count too
}

TEST_F(QuotaTest, ConcurrentAppendsSurviveRewrites) {
    // Writers append while checkers fold the file: no append may be lost.
    WriteText(m_usage, "0S 0C\r\n");
    constexpr int Writers = 4, Appends = 300;
    std::vector<pid_t> children;
    for (int w = 0; w < Writers + 1; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < Appends; ++i) {
                if (w < Writers)
                    ok = AddUsage(m_usage, 1, 1) && ok;
                else
                    ok = CheckUsageQuota(m_usage, 0, 0, nullptr, nullptr, nullptr, nullptr, false) == 0 && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::int64_t size = 0, count = 0;
    ASSERT_TRUE(ReadOrCreateUsageFile(m_usage, 0, 0, &size, &count));
    EXPECT_EQ(Writers * Appends, size);
    EXPECT_EQ(Writers * Appends, count);
}

TEST_F(QuotaTest, PublicMailboxMessagesLieDirectlyInItsFolder) {
    // A public mailbox holds its messages in its own folder, beside its usage file.
    const fs::path folder = m_root / "Public" / "@News";
    fs::create_directories(folder);
    for (const char* name : {"1,S=300", "2,S=300", "3,S=300"})
        WriteText(folder / name, "x");
    const fs::path usage = m_root / "Public" / "@News.dat";
    WriteText(usage, "0S 4C\r\n");
    ASSERT_TRUE(RecountUsageFile(usage, folder, UsageFolderKind::PublicMailbox));
    EXPECT_EQ("0S 4C\r\n900 3\r\n", ReadText(usage));

    // A damaged file is rebuilt from the same folder, and the limit holds.
    WriteText(usage, std::string("0S 4C\r\n\0\0\0", 10));
    std::int64_t size = 0, count = 0;
    EXPECT_EQ(0, CheckUsageQuota(usage, 300, 1, &size, &count, nullptr, nullptr, true));
    EXPECT_EQ(1200, size);
    EXPECT_EQ(4, count);
    WriteText(folder / "4,S=300", "x");
    AddUsage(usage, 300, 1);
    EXPECT_EQ(2, CheckUsageQuota(usage, 300, 1, nullptr, &count, nullptr, nullptr, true));
    EXPECT_EQ(5, count);

    // A user's mailbox still counts only its subfolders.
    fs::remove_all(m_root / "Public");
    WriteText(m_root / "stray", "xxxx");
    AddMessage("a,S=50");
    ASSERT_TRUE(RecountUsageFile(m_usage, m_root, UsageFolderKind::Mailbox));
    EXPECT_EQ("0S 0C\r\n50 1\r\n", ReadText(m_usage));
}

using Totals = std::pair<std::int64_t, std::int64_t>;

TEST_F(QuotaTest, AReservationIsCountedUntilItIsKeptOrGivenBack) {
    const std::int64_t sizeLimit = 1000, countLimit = 0;
    WriteText(m_usage, "1000S 0C\r\n");
    auto reserve = [&](CUsageReservation& reservation, std::int64_t size) {
        return ReserveUsage(m_usage, size, 1, nullptr, nullptr, &sizeLimit, &countLimit, false, reservation);
    };
    auto totals = [&] {
        std::int64_t size = 0, count = 0;
        EXPECT_TRUE(ReadOrCreateUsageFile(m_usage, 0, 0, &size, &count));
        return Totals(size, count);
    };

    std::vector<CUsageReservation> first(1);
    ASSERT_EQ(0, reserve(first[0], 600));
    EXPECT_TRUE(first[0].Held());
    EXPECT_TRUE(UsageReservationsPending());
    EXPECT_EQ(Totals(600, 1), totals());

    // The second reaches the limit, so the folder is counted again: the
    // reserved item, not yet in it, still counts, and the room is gone.
    CUsageReservation second;
    EXPECT_EQ(1, reserve(second, 500));
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(Totals(600, 1), totals());
    // So does a recount.
    ASSERT_TRUE(RecountUsageFile(m_usage, m_root, UsageFolderKind::Mailbox));
    EXPECT_EQ("1000S 0C\r\n600 1\r\n", ReadText(m_usage));

    // Kept with its file in place: counted once, from the file on.
    EXPECT_TRUE(KeepUsage(first, [&] {
        AddMessage("kept,S=600");
        return true;
    }));
    EXPECT_FALSE(first[0].Held());
    EXPECT_FALSE(UsageReservationsPending());
    ASSERT_TRUE(RecountUsageFile(m_usage, m_root, UsageFolderKind::Mailbox));
    EXPECT_EQ("1000S 0C\r\n600 1\r\n", ReadText(m_usage));

    // Given back: released, destroyed, or not placed.
    {
        CUsageReservation dropped;
        ASSERT_EQ(0, reserve(dropped, 100));
        CUsageReservation released;
        ASSERT_EQ(0, reserve(released, 100));
        released.Release();
        EXPECT_EQ(Totals(700, 2), totals());
    }
    std::vector<CUsageReservation> unplaced(1);
    ASSERT_EQ(0, reserve(unplaced[0], 100));
    EXPECT_FALSE(KeepUsage(unplaced, [] { return false; }));
    EXPECT_EQ(Totals(600, 1), totals());
    EXPECT_FALSE(UsageReservationsPending());
}

// While it lives no file of this process may grow past limit bytes, as on a full disk.
class CFileSizeLimit {
  public:
    explicit CFileSizeLimit(std::uintmax_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit full = m_old;
        full.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &full);
    }
    ~CFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }

  private:
    rlimit m_old{};
    void (*m_signal)(int) = nullptr;
};

TEST_F(QuotaTest, AGiveBackThatCannotBeWrittenIsOwedUntilThereIsRoom) {
    auto totals = [&] {
        std::int64_t size = 0, count = 0;
        EXPECT_TRUE(ReadOrCreateUsageFile(m_usage, 0, 0, &size, &count));
        return Totals(size, count);
    };
    // The ways an owed give-back is settled: the next call that locks the file, the settling
    // of all of them, a recount (which must not take it back a second time), or a new file.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"next check", [&] { CheckUsageQuota(m_usage, 0, 0, nullptr, nullptr, nullptr, nullptr, false); }},
        {"settled", [] { SettleUsageGiveBacks(); }},
        {"recount",
         [&] {
             ASSERT_TRUE(RecountUsageFile(m_usage, m_root, UsageFolderKind::Mailbox));
             SettleUsageGiveBacks();
         }},
        {"next lock", [&] { CUsageLock lock(m_usage); }},
    };
    for (const auto& [name, settle] : ways) {
        SCOPED_TRACE(name);
        fs::remove_all(m_root / "INBOX");
        fs::create_directories(m_root / "INBOX");
        AddMessage("a,S=100");
        WriteText(m_usage, "0S 0C\r\n100 1\r\n");
        CUsageReservation released;
        std::vector<CUsageReservation> unplaced(1);
        ASSERT_EQ(0, ReserveUsage(m_usage, 50, 1, nullptr, nullptr, nullptr, nullptr, false, released));
        ASSERT_EQ(0, ReserveUsage(m_usage, 20, 1, nullptr, nullptr, nullptr, nullptr, false, unplaced[0]));
        {
            CFileSizeLimit full(fs::file_size(m_usage));
            released.Release();
            EXPECT_FALSE(KeepUsage(unplaced, [] { return false; }));
            // A stop now leaves the file to be counted again at the next start.
            EXPECT_TRUE(UsageReservationsPending());
        }
        EXPECT_EQ(Totals(170, 3), totals());
        settle();
        EXPECT_EQ(Totals(100, 1), totals());
        EXPECT_FALSE(UsageReservationsPending());
    }
}

TEST_F(QuotaTest, ReservationsAtOnceNeverPassTheLimit) {
    // Threads reserve at once, near the limit (so that checks count the
    // folder again while others' items are not in it yet): whatever the
    // interleaving, the stored total never passes the limit and every kept
    // reservation is in the file.
    constexpr std::int64_t Limit = 10000, Item = 300;
    constexpr int Threads = 8, Tries = 20;
    WriteText(m_usage, "10000S 0C\r\n");
    std::atomic<int> kept{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            std::int64_t sizeLimit = Limit, countLimit = 0;
            for (int i = 0; i < Tries; ++i) {
                std::vector<CUsageReservation> reservation(1);
                if (ReserveUsage(m_usage, Item, 1, nullptr, nullptr, &sizeLimit, &countLimit, false,
                                 reservation[0]) != 0)
                    continue;
                const std::string name = std::to_string(kept++) + ",S=300";
                KeepUsage(reservation, [&] {
                    AddMessage(name);
                    return true;
                });
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::uint64_t stored = 0;
    std::int64_t files = 0;
    ComputeMailboxUsage(m_root, &stored, &files, true);
    EXPECT_EQ(Limit / Item, files);
    std::int64_t size = 0, count = 0;
    ASSERT_TRUE(ReadOrCreateUsageFile(m_usage, 0, 0, &size, &count));
    EXPECT_EQ(static_cast<std::int64_t>(stored), size);
    EXPECT_EQ(files, count);
}

TEST_F(QuotaTest, WritersThatMeetAtANewFileKeepEachOthersLines) {
    // The first writers of a mailbox make its usage file at the same moment:
    // the header of the one that made it never overwrites the line of
    // another that got to the file first.
    constexpr int Rounds = 200, Threads = 4;
    const std::int64_t sizeLimit = 0, countLimit = 0;
    for (int round = 0; round < Rounds; ++round) {
        const fs::path usage = m_root / ("new" + std::to_string(round) + ".dat");
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready < Threads)
                    std::this_thread::yield();
                if (t % 2 == 0) {
                    CUsageReservation reservation;
                    EXPECT_EQ(0, ReserveUsage(usage, 10, 1, nullptr, nullptr, &sizeLimit, &countLimit, false,
                                              reservation));
                    std::vector<CUsageReservation> kept;
                    kept.push_back(std::move(reservation));
                    KeepUsage(kept, [] { return true; });
                } else {
                    EXPECT_TRUE(AddUsage(usage, 10, 1));
                }
            });
        for (auto& thread : threads)
            thread.join();
        std::int64_t size = 0, count = 0;
        ASSERT_TRUE(ReadOrCreateUsageFile(usage, 0, 0, &size, &count));
        ASSERT_EQ(Threads, count) << ReadText(usage);
    }
}

// Whether some process or thread waits for an flock on the file (a "->" line of /proc/locks).
bool SomeoneWaitsForLock(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    return false;
}

TEST_F(QuotaTest, RemovalsUnderTheLockAreOneStepWithTheirSubtraction) {
    AddMessage("a,S=100");
    AddMessage("b,S=100");
    WriteText(m_usage, "300S 0C\r\n200 2\r\n");
    std::int64_t size = -1;
    std::thread checker;
    {
        CUsageLock usage(m_usage);
        fs::remove(m_root / "INBOX" / "a,S=100");
        // A check at the limit that recounted the folder now would find the
        // removal done and then read its subtraction too: it waits instead.
        checker = std::thread(
            [&] { EXPECT_EQ(0, CheckUsageQuota(m_usage, 200, 1, &size, nullptr, nullptr, nullptr, false)); });
        while (!SomeoneWaitsForLock(m_usage))
            std::this_thread::yield();
        EXPECT_TRUE(usage.Subtract(100, 1));
    }
    checker.join();
    EXPECT_EQ(300, size);
    std::int64_t count = 0;
    ASSERT_TRUE(ReadOrCreateUsageFile(m_usage, 0, 0, &size, &count));
    EXPECT_EQ(100, size);
    EXPECT_EQ(1, count);
    EXPECT_TRUE(CUsageLock(m_root / "other.dat").Add(5, 1));
    EXPECT_EQ("5 1\r\n", ReadText(m_root / "other.dat"));
}

} // namespace
