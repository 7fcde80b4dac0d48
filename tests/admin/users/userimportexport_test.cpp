// The user export, the import from a file and the import of Windows accounts offscreen against
// the scripted transport: the file written, each line's real outcome, the requests sent, the
// generated passwords.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "../qtenvironment.h"
#include "admin/frame/passwordfield.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/users/ntimport.h"
#include "admin/users/userexport.h"
#include "admin/users/userimport.h"
#include "admin/users/userimportexport.h"
#include "admin/users/usersviews.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

unsigned ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 0777u) : 0u;
}

UserItem User(const std::string& name, const std::string& domain, const std::string& fullname,
              const std::string& password = "********") {
    UserItem user;
    user.name = name;
    user.domain = domain;
    user.fullname = fullname;
    user.password = password;
    return user;
}

std::vector<DomainItem> Domains() {
    DomainItem primary;
    primary.domain = "main.test";
    primary.type = 1;
    primary.everyonegroup = 1;
    primary.maxmailboxquota = 10485760;
    primary.pop3control = 1;
    DomainItem b;
    b.domain = "b.com";
    b.mailboxtotal = 10;
    b.usedmailboxtotal = 9;
    return {primary, b};
}

class UserFilesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterUserViews(); }
    QString Write(const QByteArray& bytes) {
        const QString path = dir.filePath("in.csv");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CScriptedFileDialogs files;
};

TEST_F(UserFilesTest, TheExportWritesTheDomainsAccountsToAnOwnerOnlyFile) {
    const std::vector<UserItem> users = {User("tom", "", "Lee, Tom"), User("ann", "main.test", "Ann"),
                                         User("bob", "b.com", "Bob"),
                                         User("pat", "", "Pat", "{plain}secret")};
    const QString path = dir.filePath("users.csv");
    files.files = {path, path};
    script.Then([&](CKitDialog& d) {
        // No password box: the dialog says why.
        EXPECT_EQ(nullptr, d.findChild<QCheckBox*>(QStringLiteral("1259")));
        const auto* note = d.findChild<QLabel*>(QStringLiteral("exportnote"));
        EXPECT_TRUE(note && note->text().contains(QStringLiteral("passwords cannot be exported")));
        KitControl<QPushButton>(&d, 1126)->click();
        KitControl<QPushButton>(&d, 1257)->click();
        EXPECT_EQ(QByteArray("#Mailbox,Full name\r\ntom@main.test,\"Lee, Tom\"\r\nann@main.test,Ann\r\n"
                             "pat@main.test,Pat\r\n"),
                  ReadAll(path));
        EXPECT_EQ(0600u, ModeOf(path));
        KitSetChecked(&d, 1255, false);
        KitSetChecked(&d, 1563, true);
        KitControl<QPushButton>(&d, 1257)->click();
        KitScreenshot(&d, "users_export");
        return PressButton(d, 2);
    });
    RunUserExport(nullptr, users, "main.test", "main.test");
    EXPECT_EQ("export-main.test.csv", files.proposed);
    // Nothing of a password goes into the file, not even an empty column.
    EXPECT_EQ(
        QByteArray("# utf-8\r\ntom@main.test,\"Lee, Tom\"\r\nann@main.test,Ann\r\npat@main.test,Pat\r\n"),
        ReadAll(path));
    EXPECT_EQ((QStringList{KitString(61686), KitString(61686)}), messages.Texts());
}

TEST_F(UserFilesTest, ExportFailuresSayWhyAndLeaveNoFile) {
    const QString path = dir.filePath("no/such/folder.csv");
    script.Then([&](CKitDialog& d) {
        KitControl<QPushButton>(&d, 1257)->click();
        KitType(&d, 1258, path);
        KitControl<QPushButton>(&d, 1257)->click();
        return PressButton(d, 2);
    });
    RunUserExport(nullptr, {User("tom", "", "Tom")}, "main.test", "main.test");
    EXPECT_EQ((QStringList{KitString(61674), KitString(61687)}), messages.Texts());
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(UserFilesTest, EachLineGetsItsRealOutcomeAndGeneratedPasswordsAreShownOnce) {
    const QString path = Write("\xEF\xBB\xBF# UTF-8\r\n#Mailbox,Password,Full name,Extra\r\n"
                               "Tom,,\"Lee, Tom\",x\r\n"
                               "#a comment,,\r\n"
                               "bad name@b.com,,Bad\r\n"
                               "x@nowhere.test,,X\r\n"
                               "dup@main.test,pw1,Dup\r\n"
                               "one@B.com,pw2,One\r\n"
                               "two@b.com,pw3,Two\r\n");
    transport.Expect("1041110", CScriptedTransport::Reply("success"));
    transport.Expect("1191110", CScriptedTransport::Reply("success"));
    transport.Expect("1041110", CScriptedTransport::Reply("exist", "<existcode>2</existcode>"));
    transport.Expect("1041110", CScriptedTransport::Reply("success"));
    const QString saved = dir.filePath("passwords.csv");
    files.files = {saved};
    QString tomPassword;
    script.Then([&](CKitDialog& d) -> int {
        auto& s = static_cast<CUserImportSheet&>(d);
        KitType(s.Page(0), 1266, path);
        s.Next();
        auto* map = static_cast<CUserMapPage*>(s.Page(1))->Map();
        EXPECT_EQ(4, map->RowCount()) << "the header";
        if (map->RowCount() != 4)
            return 2;
        EXPECT_TRUE(map->Checked(0) && map->Checked(1) && map->Checked(2));
        EXPECT_FALSE(map->Checked(3));
        EXPECT_EQ("*main.test", KitControl<QComboBox>(s.Page(1), 1028)->currentText());
        KitSetChecked(s.Page(1), 1072, true);
        s.Next();
        EXPECT_EQ(KitString(62703), messages.Last());
        KitType(s.Page(1), 1285, QString(70, QLatin1Char('p'))); // typed whole, refused
        s.Next();
        EXPECT_EQ(AdminPasswordTooLongText(), messages.Last());
        EXPECT_EQ(1, s.CurrentPage());
        KitSetChecked(s.Page(1), 1284, true);
        KitScreenshot(&d, "users_import_map");
        s.Next();
        auto* list = s.ResultPage()->List();
        const QList<QStringList> rows = list->Rows();
        EXPECT_EQ(6, rows.size());
        if (rows.size() != 6)
            return 2;
        const QList<QStringList> expected = {
            {"bad name@b.com", KitString(62698), ""}, {"dup@main.test", KitString(62699), ""},
            {"one@b.com", KitString(62696), ""},      {"tom@main.test", KitString(62696), rows[3][2]},
            {"two@b.com", KitString(62701), ""},      {"x@nowhere.test", KitString(62697), ""},
        };
        EXPECT_EQ(expected, rows);
        tomPassword = rows[3][2];
        EXPECT_FALSE(KitControl<QPushButton>(&d, 2)->isEnabled());
        KitScreenshot(&d, "users_import_result");
        KitControl<QPushButton>(s.ResultPage(), 1286)->click();
        s.Finish();
        return d.result();
    });
    EXPECT_TRUE(RunUserImport(nullptr, Domains(), "main.test"));
    EXPECT_EQ(16, tomPassword.size());
    // The first add: the primary domain sent empty, the domain's defaults, the generated password.
    const std::string tom = transport.Requests()[0];
    EXPECT_EQ("tom", KitRequestField(tom, "name"));
    EXPECT_EQ("", KitRequestField(tom, "domain"));
    EXPECT_EQ("Lee, Tom", KitRequestField(tom, "fullname"));
    EXPECT_EQ(tomPassword.toStdString(), KitRequestField(tom, "password"));
    EXPECT_EQ("10485760", KitRequestField(tom, "mailquota"));
    EXPECT_EQ("1", KitRequestField(tom, "pop3control"));
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                  {"user", "tom"}, {"groupname", "everyone"}, {"groupdomain", ""}}),
              KitRequestFields(transport.LastRequest("1191110")));
    EXPECT_EQ(3, transport.Count("1041110")); // the count limit sent nothing for two@b.com
    EXPECT_EQ("pw2", KitRequestField(transport.LastRequest("1041110"), "password"));
    EXPECT_EQ("b.com", KitRequestField(transport.LastRequest("1041110"), "domain"));
    EXPECT_EQ(QByteArray("tom@main.test,") + tomPassword.toUtf8() + "\r\n", ReadAll(saved));
    EXPECT_EQ(0600u, ModeOf(saved));
}

TEST_F(UserFilesTest, GeneratedPasswordsDifferAndAreLongEnough) {
    QStringList seen;
    for (int i = 0; i < 20; ++i) {
        const QString password = GenerateImportPassword();
        EXPECT_GE(password.size(), 12);
        EXPECT_FALSE(seen.contains(password));
        seen << password;
    }
}

TEST_F(UserFilesTest, NoWindowsAccountsMeansNoWizard) {
    transport.Expect("1041120", CScriptedTransport::Reply("success"));
    EXPECT_FALSE(RunNtUserImport(nullptr, Domains(), "main.test"));
    EXPECT_EQ((QStringList{KitString(90721)}), messages.Texts());
    EXPECT_EQ(0, script.Opened());
}

TEST_F(UserFilesTest, WindowsAccountsArePickedOnceAndImportedInLowerCase) {
    const std::string accounts = CScriptedTransport::Reply(
        "success",
        "<ntuser><item><name>Alice</name><fullname>Alice A</fullname><description>d</description></item>"
        "<item><name>Bob Smith</name><fullname>Bob</fullname></item></ntuser>");
    transport.Expect("1041120", accounts);
    transport.Expect("1041120", accounts);
    transport.Expect("1041110", CScriptedTransport::Reply("success"));
    script.Then([&](CKitDialog& d) -> int {
        auto& s = static_cast<CNtUserImportSheet&>(d);
        CNtUserPage* page = s.FirstPage();
        page->OnListUser();
        EXPECT_EQ(KitString(62935), messages.Last());
        KitType(page, 1558, "winserver");
        page->OnListUser();
        EXPECT_EQ(2, page->Listed()->RowCount());
        s.Next(); // nothing picked: stays, silently
        EXPECT_EQ(0, s.CurrentPage());
        page->Listed()->SelectRows({0, 1});
        page->OnAddUser();
        page->Listed()->SelectRows({0});
        page->OnAddUser();
        EXPECT_EQ(2, page->Chosen()->RowCount());
        KitSetChecked(page, 1072, true);
        KitType(page, 1285, QString(70, QLatin1Char('p'))); // typed whole, refused
        s.Next();
        EXPECT_EQ(AdminPasswordTooLongText(), messages.Last());
        EXPECT_EQ(0, s.CurrentPage());
        KitSetChecked(page, 1071, true);
        KitSelect(page, 1028, 1);
        KitScreenshot(&d, "users_ntimport");
        s.Next();
        const QList<QStringList> rows = s.ResultPage()->List()->Rows();
        if (rows.size() != 2)
            return 2;
        EXPECT_EQ((QList<QStringList>{{"alice@b.com", KitString(62696), rows[0][2]},
                                      {"bob smith@b.com", KitString(62698), ""}}),
                  rows);
        s.Finish();
        return d.result();
    });
    EXPECT_TRUE(RunNtUserImport(nullptr, Domains(), "main.test"));
    const std::string alice = transport.LastRequest("1041110");
    EXPECT_EQ("alice", KitRequestField(alice, "name"));
    EXPECT_EQ("1", KitRequestField(alice, "authtype"));
    EXPECT_EQ("Alice A", KitRequestField(alice, "fullname"));
    EXPECT_EQ(16u, KitRequestField(alice, "password").size());
}

} // namespace
