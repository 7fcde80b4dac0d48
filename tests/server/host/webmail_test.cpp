#include "server/host/webmail.h"

#include "tests/server/host/hostfixture.h"

namespace {

namespace fs = std::filesystem;

class WebmailTest : public ProgramFolderTest {};

TEST_F(WebmailTest, OldLayoutMovesOnceAndKeepsItsPages) {
    Write("webmail/customer/logo.gif", "c1");
    Write("webmail/admin/customer/theme.css", "c2");
    Write("webmail/page.asp", "old page");
    Write("webmail/INDEX.PHP", "index");
    Write("webmail/inc/lib.php", "lib");
    Write("webmail/old/page.asp", "taken"); // a name already put aside stays

    UpgradeWebmailFolders();
    EXPECT_EQ(Read("webmail/www/customer/logo.gif"), "c1");
    EXPECT_EQ(Read("webmail/www/admin/customer/theme.css"), "c2");
    EXPECT_EQ(Read("webmail/old/customer/logo.gif"), "c1");
    EXPECT_TRUE(fs::exists(folder / "webmail/old/admin/customer/theme.css"));
    EXPECT_EQ(Read("webmail/INDEX.PHP"), "index");
    EXPECT_EQ(Read("webmail/inc/lib.php"), "lib");
    EXPECT_EQ(Read("webmail/page.asp"), "old page");
    EXPECT_EQ(Read("webmail/old/page.asp"), "taken");

    // Current layout: a second start changes nothing.
    Write("webmail/new.txt", "new");
    UpgradeWebmailFolders();
    EXPECT_EQ(Read("webmail/new.txt"), "new");
}

TEST_F(WebmailTest, FreshInstallationIsLeftAlone) {
    Write("webmail/www/index.html", "x");
    Write("webmail/extra.txt", "x");
    UpgradeWebmailFolders();
    EXPECT_TRUE(fs::exists(folder / "webmail/extra.txt"));
    EXPECT_FALSE(fs::exists(folder / "webmail/old"));
}

} // namespace
