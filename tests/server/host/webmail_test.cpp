#include "server/host/webmail.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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

// The server runs with umask 077; the web server's children read the pages as www-data.
TEST_F(WebmailTest, UpgradedPagesAreReadableByTheWebServerUser) {
    mode_t old = umask(077);
    Write("webmail/customer/page.html", "customer page");
    Write("webmail/admin/customer/theme.css", "theme");
    Write("webmail/secret.php", "kept private");
    UpgradeWebmailFolders();
    umask(old);
    auto mode = [this](const char* name) {
        return fs::status(folder / name).permissions() & fs::perms(0777);
    };
    EXPECT_EQ(mode("webmail/www"), fs::perms(0755));
    EXPECT_EQ(mode("webmail/www/customer"), fs::perms(0755));
    EXPECT_EQ(mode("webmail/www/customer/page.html"), fs::perms(0644));
    EXPECT_EQ(mode("webmail/www/admin/customer/theme.css"), fs::perms(0644));
    EXPECT_EQ(mode("webmail"), fs::perms(0711));
    EXPECT_EQ(mode("webmail/old"), fs::perms(0700)); // put aside, not served
    EXPECT_EQ(mode("webmail/old/secret.php"), fs::perms(0600));
    if (geteuid() != 0 || getpwnam("www-data") == nullptr)
        GTEST_SKIP() << "reading as www-data needs root and the user";
    for (const char* page : {"webmail/www/customer/page.html", "webmail/www/admin/customer/theme.css"}) {
        std::string command =
            "su -s /bin/sh www-data -c 'cat \"" + (folder / page).string() + "\"' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << page;
    }
    std::string command = "su -s /bin/sh www-data -c 'cat \"" + (folder / "webmail/old/secret.php").string() +
                          "\"' >/dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
}

TEST_F(WebmailTest, FreshInstallationIsLeftAlone) {
    Write("webmail/www/index.html", "x");
    Write("webmail/extra.txt", "x");
    UpgradeWebmailFolders();
    EXPECT_TRUE(fs::exists(folder / "webmail/extra.txt"));
    EXPECT_FALSE(fs::exists(folder / "webmail/old"));
}

} // namespace
