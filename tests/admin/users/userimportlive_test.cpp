// The user export and import against the real server: what the export writes, and what the
// import makes of a file with a byte-order mark, a header and a quoted name, in userauth.cfg.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "../liveviewtest.h"
#include "../qtenvironment.h"
#include "admin/client/adminclient.h"
#include "admin/client/adminlogin.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/users/userimport.h"
#include "admin/users/userimportexport.h"
#include "admin/users/usersviews.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

// The item of userauth.cfg holding the name, or "" when there is none.
std::string StoredUser(const std::string& file, const std::string& name) {
    const size_t at = file.find("<name>" + name + "</name>");
    if (at == std::string::npos)
        return {};
    const size_t begin = file.rfind("<item>", at);
    return file.substr(begin, file.find("</item>", at) - begin);
}

// A POP3 login with Python's poplib; true when the server took the password.
bool Pop3Login(int port, const std::string& user, const std::string& password) {
    std::vector<std::string> args = {
        "/usr/bin/python3",
        "-c",
        "import poplib,sys\np=poplib.POP3('127.0.0.1',int(sys.argv[1]),timeout=60)\np.user(sys.argv[2])\n"
        "p.pass_(sys.argv[3])\np.quit()",
        std::to_string(port),
        user,
        password};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class UserImportLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterUserViews();
        server = new adminpeers::DorvexServer({"pop3"});
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        LogIn("root", adminpeers::DorvexServer::kRootPassword, 0, {});
    }
    // Runs the import wizard over the file with the default characters and the random rule.
    QList<QStringList> Import(const QString& path) {
        std::vector<DomainItem> domains;
        EXPECT_EQ(0, CAdminClient().ListDomains(domains));
        QList<QStringList> rows;
        script.Then([&](CKitDialog& d) {
            auto& s = static_cast<CUserImportSheet&>(d);
            KitType(s.Page(0), 1266, path);
            s.Next();
            s.Next();
            rows = s.ResultPage()->List()->Rows();
            s.Finish();
            return d.result();
        });
        EXPECT_TRUE(RunUserImport(nullptr, domains, "main.test"));
        return rows;
    }

    CScriptedFileDialogs files;
    QTemporaryDir dir;
};

TEST_F(UserImportLiveTest, AFileWithBomHeaderAndQuotedNameMakesTheAccounts) {
    const QString path = dir.filePath("users.csv");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBF"
                   "Mailbox,Full name,Company/Department\r\n"
                   "Tom,\"Lee, Tom\",Sales\r\n"
                   "ann@a.com,\"Ann \"\"A\"\" <b>\",\"Ops\r\nNight\"\r\n");
    }
    const QList<QStringList> rows = Import(path);
    ASSERT_EQ(2, rows.size());
    EXPECT_EQ((QStringList{"ann@a.com", KitString(62696)}), rows[0].mid(0, 2));
    EXPECT_EQ((QStringList{"tom@main.test", KitString(62696)}), rows[1].mid(0, 2));
    const std::string stored = server->Read("userauth.cfg");
    // The header line, without the comment character, is no account.
    EXPECT_EQ("", StoredUser(stored, "mailbox")) << stored;
    const std::string tom = StoredUser(stored, "tom");
    EXPECT_NE(std::string::npos, tom.find("<fullname>Lee, Tom</fullname>")) << tom;
    EXPECT_NE(std::string::npos, tom.find("<organizationunit>Sales</organizationunit>")) << tom;
    const std::string ann = StoredUser(stored, "ann");
    EXPECT_NE(std::string::npos, ann.find("<domain>a.com</domain>")) << ann;
    EXPECT_NE(std::string::npos, ann.find("<fullname>Ann \"A\" &lt;b&gt;</fullname>")) << ann;
    // The generated password is the account's: it logs in.
    const std::string password = rows[1][2].toStdString();
    EXPECT_EQ(16u, password.size());
    EXPECT_EQ(std::string::npos, tom.find(password)) << "stored as a hash";
    EXPECT_TRUE(Pop3Login(server->ServicePort("pop3"), "tom", password));
    EXPECT_FALSE(Pop3Login(server->ServicePort("pop3"), "tom", password + "x"));

    // Export the primary domain, delete, import back: the same values, no password in the file.
    std::vector<UserItem> users;
    ASSERT_EQ(0, CAdminClient().ListUsers(users));
    // The installation's postmaster stays out of this export.
    std::erase_if(users, [](const UserItem& u) { return u.name != "tom"; });
    const QString exported = dir.filePath("export.csv");
    script.Then([&](CKitDialog& d) {
        KitType(&d, 1258, exported);
        KitSetChecked(&d, 1253, true);
        KitControl<QPushButton>(&d, 1257)->click();
        return PressButton(d, 2);
    });
    RunUserExport(nullptr, users, "main.test", "main.test");
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_EQ(QByteArray("#Mailbox,Full name,Company/Department\r\ntom@main.test,\"Lee, Tom\",Sales\r\n"),
              text);
    struct stat st {};
    ASSERT_EQ(0, ::stat(exported.toLocal8Bit().constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    UserItem tomItem;
    for (const UserItem& u : users)
        if (u.name == "tom")
            tomItem = u;
    ASSERT_EQ(0, CAdminClient().DeleteUser("tom", "", tomItem.mailquota, tomItem.netstorequota));
    const QList<QStringList> again = Import(exported);
    ASSERT_EQ(1, again.size());
    EXPECT_EQ((QStringList{"tom@main.test", KitString(62696)}), again[0].mid(0, 2));
    // A new password, listed with the account, and it is the account's.
    const std::string renewed = again[0][2].toStdString();
    EXPECT_EQ(16u, renewed.size());
    EXPECT_TRUE(Pop3Login(server->ServicePort("pop3"), "tom", renewed));
    const std::string back = StoredUser(server->Read("userauth.cfg"), "tom");
    EXPECT_NE(std::string::npos, back.find("<fullname>Lee, Tom</fullname>")) << back;
    EXPECT_NE(std::string::npos, back.find("<organizationunit>Sales</organizationunit>")) << back;
}

} // namespace
