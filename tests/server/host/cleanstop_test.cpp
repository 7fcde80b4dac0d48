#include "server/host/cleanstop.h"

#include <gtest/gtest.h>

#include "common/accounts/quota.h"
#include "common/accounts/usagerecount.h"
#include "common/accounts/userauthconfig.h"
#include "hostfixture.h"

namespace fs = std::filesystem;

namespace {

class CleanStopTest : public ProgramFolderTest {
  protected:
    fs::path Mark() const { return folder / "running.mark"; }
};

// The checks a start owes after an unclean stop run beside the open services:
// a stop before they are done keeps the mark, so that the next start makes
// them again, and says so by its result.
TEST_F(CleanStopTest, TheMarkStaysUntilTheChecksAfterAnUncleanStopAreDone) {
    Write("running.mark", "");
    EXPECT_TRUE(MarkServerRunning());
    EXPECT_TRUE(StartupChecksOwed());
    EXPECT_FALSE(MarkCleanStop());
    EXPECT_TRUE(fs::exists(Mark()));

    EXPECT_TRUE(MarkServerRunning());
    StartupChecksDone();
    EXPECT_TRUE(MarkCleanStop());
    EXPECT_FALSE(fs::exists(Mark()));

    // After a clean stop nothing is owed.
    EXPECT_FALSE(MarkServerRunning());
    EXPECT_FALSE(StartupChecksOwed());
    EXPECT_TRUE(fs::exists(Mark()));
    EXPECT_TRUE(MarkCleanStop());
    EXPECT_FALSE(fs::exists(Mark()));
    SetUsageRecountOwed(false);
}

TEST_F(CleanStopTest, TheRecountEndsAtAStopAndCountsEveryMailboxOtherwise) {
    for (const char* name : {"alice", "bob"}) {
        UserRecord user;
        user.name = name;
        ASSERT_EQ(0, CUserAuthConfig().AddUser(user));
        Write(std::string("store/") + name + "/INBOX/1.2.3,S=700", "x");
        Write(std::string("store/") + name + "/mailsize.dat", "0S 0C\r\n");
    }
    EXPECT_FALSE(RecountAllUsage([] { return true; }));
    EXPECT_EQ("0S 0C\r\n", Read("store/alice/mailsize.dat"));

    EXPECT_TRUE(RecountAllUsage());
    for (const char* name : {"alice", "bob"})
        EXPECT_EQ("0S 0C\r\n700 1\r\n", Read(std::string("store/") + name + "/mailsize.dat")) << name;
}

} // namespace
