#include <gtest/gtest.h>

#include "server/ftp/ftpusage.h"
#include "tests/common/tempfolder.h"

namespace fs = std::filesystem;
using Result = CFtpUsage::CommitResult;

namespace {

std::optional<UsageChange> Change(std::int64_t size, std::int64_t count) {
    return UsageChange{size, count};
}

} // namespace

// Two sessions of one account: a change is judged against the store and what
// the other session has reserved, and only a change made is recorded.
TEST(FtpUsage, CommitJudgesAgainstTheStoreAndOtherReservations) {
    TempFolder folder;
    folder.Write("home/a.bin", std::string(400, 'a'));
    const fs::path usageFile = folder.Path() / "mailbox" / "ftpsize.dat";
    fs::create_directories(usageFile.parent_path());
    CFtpUsage first, second;
    first.Reset(usageFile, folder.Path() / "home", 1000, 3);
    second.Reset(usageFile, folder.Path() / "home", 1000, 3);

    ASSERT_TRUE(second.ReserveGrowth(500));
    int applied = 0;
    auto apply = [&] {
        ++applied;
        return true;
    };
    struct Case {
        const char* name;
        std::optional<UsageChange> change;
        Result expected;
    } cases[] = {
        {"passes the size limit with the reservation", Change(101, 1), Result::OverSize},
        {"fits beside the reservation", Change(100, 1), Result::Done},
        {"a removal always fits", Change(-100, -1), Result::Done},
        {"cannot be made", std::nullopt, Result::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int before = applied;
        EXPECT_EQ(c.expected, first.Commit([&] { return c.change; }, apply));
        EXPECT_EQ(c.expected == Result::Done ? before + 1 : before, applied);
    }
    // Recorded: the file found at first (400) and the two changes made.
    second.Release();
    EXPECT_EQ(Result::Done, first.Commit([] { return Change(0, 0); }, apply));
    EXPECT_EQ(400, first.UsedSize());
    EXPECT_EQ(1, first.UsedCount());

    // Folders take places of the count limit (a recount at the limit finds
    // them too): one over the limit is not made.
    int folders = 0;
    auto mkdir = [&] { return fs::create_directory(folder.Path() / "home" / std::to_string(folders++)); };
    EXPECT_EQ(Result::Done, first.Commit([] { return Change(0, 1); }, mkdir));
    EXPECT_EQ(Result::Done, first.Commit([] { return Change(0, 1); }, mkdir));
    EXPECT_EQ(Result::OverCount, first.Commit([] { return Change(0, 1); }, mkdir));
    EXPECT_EQ(2, folders);
    EXPECT_EQ(3, first.UsedCount());
}

// Without a usage file nothing is counted: only a change that adds nothing
// may be made while a limit applies.
TEST(FtpUsage, WithoutUsageFileOnlyChangesThatAddNothing) {
    CFtpUsage usage;
    usage.Reset({}, {}, 1000, 0);
    auto apply = [] { return true; };
    EXPECT_EQ(Result::Failed, usage.Commit([] { return Change(1, 0); }, apply));
    EXPECT_EQ(Result::Done, usage.Commit([] { return Change(0, 0); }, apply));
    EXPECT_EQ(Result::Done, usage.Commit([] { return Change(-5, -1); }, apply));
    usage.Reset({}, {}, 0, 0);
    EXPECT_EQ(Result::Done, usage.Commit([] { return Change(1, 1); }, apply));
}
