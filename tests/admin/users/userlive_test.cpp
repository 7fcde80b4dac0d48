// The user view and sheet against the real server in a program folder of the test's own: what
// the sheet takes is what userauth.cfg and mailgroup.cfg keep, and a change writes only what
// changed.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "../liveviewtest.h"
#include "admin/client/adminclient.h"
#include "admin/client/adminlogin.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/users/usersheet.h"
#include "admin/users/usersviews.h"
#include "admin/users/userview.h"

namespace {

// The stored item of the account, or "" when there is none.
std::string StoredItem(const std::string& file, const std::string& name) {
    const size_t at = file.find("<name>" + name + "</name>");
    if (at == std::string::npos)
        return {};
    const size_t begin = file.rfind("<item>", at);
    return file.substr(begin, file.find("</item>", at) + 7 - begin);
}

std::string Element(const std::string& item, const std::string& tag) {
    const size_t at = item.find("<" + tag + ">");
    if (at == std::string::npos)
        return "<none>";
    const size_t begin = at + tag.size() + 2;
    return item.substr(begin, item.find("</" + tag + ">", begin) - begin);
}

class UserLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterUserViews();
        server = new adminpeers::DorvexServer({"pop3"});
        // a.com books its storage and puts new accounts into "everyone".
        server->Write("domain.cfg",
                      "<database>\r\n<domain>\r\n<item><domain>main.test</domain><type>1</type></item>\r\n"
                      "<item><domain>a.com</domain><type>0</type><everyonegroup>1</everyonegroup>"
                      "<mailboxstorage>102400</mailboxstorage><maxmailboxquota>5242880"
                      "</maxmailboxquota></item>\r\n"
                      "<item><domain>b.com</domain><type>0</type><mailboxstorage>20480"
                      "</mailboxstorage></item>\r\n</domain>\r\n<domainalias/>\r\n</database>\r\n");
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(LogIn("root", adminpeers::DorvexServer::kRootPassword, 0, {}));
        view.resize(900, 360);
        view.show();
        view.Refresh();
        view.DomainBox()->setCurrentIndex(view.DomainBox()->findText("a.com"));
    }
    DomainItem StoredDomain(const std::string& name = "a.com") const {
        std::vector<DomainItem> domains;
        CAdminClient().ListDomains(domains);
        for (const DomainItem& domain : domains)
            if (domain.domain == name)
                return domain;
        return {};
    }
    bool Pop3Login(const std::string& user, const std::string& password) const {
        const std::string script = "import poplib, sys\n"
                                   "c = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
                                   "c.user(sys.argv[2])\n"
                                   "c.pass_(sys.argv[3])\n"
                                   "c.quit()\n";
        return netpeers::Run({"/usr/bin/python3", "-c", script, std::to_string(server->ServicePort("pop3")),
                              user, password},
                             server->Folder() / "poplib.err") == 0;
    }

    CUserView view{&connection};
};

TEST_F(UserLiveTest, AnAccountAddedThroughTheSheetIsStoredAndAChangeWritesOnlyWhatChanged) {
    const DomainItem before = StoredDomain();
    const QString fullName = "A & B </fullname><accountstatus>1</accountstatus>";
    script.Then([&](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        KitType(sheet.Page(0), 1054, "alice");
        KitType(sheet.Page(0), 1055, fullName);
        KitType(sheet.Page(0), 1042, "S3cret&<x");
        KitType(sheet.Page(0), 1043, "S3cret&<x");
        for (int page = 0; page < 6; ++page)
            PressButton(sheet, 12324);
        EXPECT_EQ(6, sheet.CurrentPage());
        KitType(sheet.Page(6), 1039, "10");
        KitSetChecked(sheet.Page(3), 1453, true);
        return PressButton(sheet, 12325);
    });
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();

    const std::string item = StoredItem(server->Read("userauth.cfg"), "alice");
    ASSERT_FALSE(item.empty());
    EXPECT_EQ(fullName.toStdString(), [&] {
        std::vector<UserItem> users;
        CAdminClient().ListUsers(users);
        for (const UserItem& user : users)
            if (user.name == "alice")
                return user.fullname;
        return std::string("<none>");
    }());
    EXPECT_EQ("0", Element(item, "accountstatus"));
    EXPECT_EQ("10485760", Element(item, "mailquota"));
    EXPECT_EQ("1", Element(item, "imapcontrol"));
    // A salted hash, never the typed text.
    EXPECT_EQ(std::string::npos, item.find("S3cret"));
    EXPECT_NE("<none>", Element(item, "password"));
    const std::string everyone = StoredItem(server->Read("mailgroup.cfg"), "everyone");
    EXPECT_NE(std::string::npos, Element(everyone, "memberlist").find("alice@a.com")) << everyone;
    const DomainItem after = StoredDomain();
    EXPECT_EQ(before.usedmailboxstorage + 10240, after.usedmailboxstorage);
    EXPECT_EQ(before.usedmailboxtotal + 1, after.usedmailboxtotal);
    EXPECT_TRUE(Pop3Login("alice@a.com", "S3cret&<x"));

    // A change of the description writes that and nothing else.
    const std::string stored = server->Read("userauth.cfg");
    const int row = view.List()->FindRow("alice");
    ASSERT_GE(row, 0);
    KitClickRow(view.List(), row);
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        sheet.SetActivePage(1);
        KitType(sheet.Page(1), 1193, "555-1234");
        return PressButton(sheet, 1);
    });
    view.OnModify();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    std::string changed = StoredItem(server->Read("userauth.cfg"), "alice");
    EXPECT_EQ("555-1234", Element(changed, "homephone"));
    const std::string old = StoredItem(stored, "alice");
    const size_t at = changed.find("<homephone>555-1234</homephone>");
    ASSERT_NE(std::string::npos, at);
    changed.erase(at, std::string("<homephone>555-1234</homephone>").size());
    std::string unchanged = old;
    const size_t oldAt = unchanged.find("<homephone>");
    if (oldAt != std::string::npos)
        unchanged.erase(oldAt, unchanged.find("</homephone>", oldAt) + 12 - oldAt);
    EXPECT_EQ(unchanged, changed);
    EXPECT_TRUE(Pop3Login("alice@a.com", "S3cret&<x"));
    KitScreenshot(&view, "users_live");
}

TEST_F(UserLiveTest, ABulkUpdateStopsWhereTheDomainsStorageEndsAndLeavesTheRestUnchanged) {
    for (const char* name : {"u1", "u2", "u3"}) {
        UserItem user;
        user.name = name;
        user.domain = "b.com";
        user.password = "pw";
        user.mailquota = 5242880;
        int exist = -1;
        ASSERT_EQ(CAdminClient::Done, CAdminClient().AddUser(user, exist));
    }
    ASSERT_EQ(15360u, StoredDomain("b.com").usedmailboxstorage);
    view.Refresh();
    view.DomainBox()->setCurrentIndex(view.DomainBox()->findText("b.com"));
    ASSERT_EQ(3, view.List()->RowCount());
    view.List()->SelectRows({0, 1, 2});
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        sheet.SetActivePage(3);
        KitSetChecked(sheet.Page(3), 1480, true);
        KitType(sheet.Page(3), 1039, "10");
        return PressButton(sheet, 1);
    });
    view.OnBulkUpdate();
    EXPECT_EQ((QStringList{KitString(61644)}), messages.Texts());
    const std::string stored = server->Read("userauth.cfg");
    EXPECT_EQ("10485760", Element(StoredItem(stored, "u1"), "mailquota"));
    EXPECT_EQ("5242880", Element(StoredItem(stored, "u2"), "mailquota"));
    EXPECT_EQ("5242880", Element(StoredItem(stored, "u3"), "mailquota"));
    EXPECT_EQ(20480u, StoredDomain("b.com").usedmailboxstorage);
}

} // namespace
