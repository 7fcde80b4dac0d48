// The public mailbox, administrator and change-password views against the real server in a
// program folder of the test's own: what the views send is what the files keep, and the server
// itself holds a domain administrator to his range.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>

#include "../liveviewtest.h"
#include "admin/client/adminclient.h"
#include "admin/client/adminlogin.h"
#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/domains/adminaccountview.h"
#include "admin/domains/chgpasswdview.h"
#include "admin/domains/domainviews.h"
#include "admin/domains/pubmboxsheet.h"
#include "admin/domains/pubmboxview.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "common/xmldoc.h"

namespace {

// The item of pubmbox.cfg holding the name, or "" when there is none.
std::string StoredMailbox(const std::string& file, const std::string& name) {
    const size_t at = file.find("<name>" + name + "</name>");
    if (at == std::string::npos)
        return {};
    const size_t begin = file.rfind("<item>", at);
    return file.substr(begin, file.find("</item>", at) - begin);
}

std::string ResultOf(const std::string& reply) {
    CXmlDoc doc;
    if (!OpenKitReply(reply, doc) || !doc.FindChildElem("result"))
        return "<none>";
    return doc.GetChildData();
}

class AccountsLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterDomainViews();
        server = new adminpeers::DorvexServer;
        server->Write("pubmbox.cfg", "<database>\r\n<pubmailbox>\r\n</pubmailbox>\r\n</database>\r\n");
    }
    AdminLoginResult LogIn(const std::string& user, const std::string& password) {
        AdminLoginResult login = Connect(user, password);
        connection.mainDomain = "main.test";
        connection.userName = QString::fromStdString(user);
        connection.userType = login.userType;
        connection.adminRange = QString::fromStdString(login.adminRange).split(';', Qt::SkipEmptyParts);
        return login;
    }
};

TEST_F(AccountsLiveTest, APublicMailboxIsAddedChangedAndDeletedInPubmboxCfg) {
    ASSERT_EQ(LoginDone, LogIn("root", adminpeers::DorvexServer::kRootPassword).code);
    UserItem bob;
    bob.name = "bob";
    bob.password = "bobpw";
    int exist = -1;
    ASSERT_EQ(0, CAdminClient().AddUser(bob, exist));

    CPubMailboxView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    script.Then([](CKitDialog& dialog) {
        auto& sheet = static_cast<CPubMailboxSheet&>(dialog);
        KitType(sheet.Page(0), 1381, "Équipe");
        KitType(sheet.Page(0), 1379, "1536");
        KitSelect(sheet.Page(0), 1153, 2);
        KitType(sheet.Page(0), 1380, "50");
        PressButton(dialog, 12324);
        KitType(sheet.Page(1), 1375, "bob");
        PressButton(dialog, 1377); // read only
        return PressButton(dialog, 12325);
    });
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    std::string item = StoredMailbox(server->Read("pubmbox.cfg"), "@&amp;AMk-quipe");
    ASSERT_FALSE(item.empty()) << server->Read("pubmbox.cfg");
    EXPECT_NE(std::string::npos, item.find("<maxsize>1536</maxsize>")) << item;
    EXPECT_NE(std::string::npos, item.find("<maxcount>50</maxcount>")) << item;
    EXPECT_NE(std::string::npos, item.find("<readlist>bob</readlist>")) << item;
    ASSERT_EQ(1, view.List()->RowCount());
    EXPECT_EQ((QStringList{"@Équipe", "1.50 KB", "50"}), view.List()->Rows().front());
    view.resize(560, 260);
    KitScreenshot(&view, "pubmbox_list_live");

    // One right changed: bob moves from read only to read/write; the size stays as stored.
    view.List()->SelectRows({0});
    script.Then([](CKitDialog& dialog) {
        auto& sheet = static_cast<CPubMailboxSheet&>(dialog);
        sheet.SetActivePage(1);
        KitType(sheet.Page(1), 1375, "bob");
        PressButton(dialog, 2071);
        return PressButton(dialog, 1);
    });
    view.OnModify();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    item = StoredMailbox(server->Read("pubmbox.cfg"), "@&amp;AMk-quipe");
    EXPECT_NE(std::string::npos, item.find("<readlist></readlist>")) << item;
    EXPECT_NE(std::string::npos, item.find("<writelist>bob</writelist>")) << item;
    EXPECT_NE(std::string::npos, item.find("<maxsize>1536</maxsize>")) << item;

    view.List()->SelectRows({0});
    view.OnDelete();
    EXPECT_EQ((QStringList{KitString(62774)}), messages.Texts());
    EXPECT_TRUE(StoredMailbox(server->Read("pubmbox.cfg"), "@&amp;AMk-quipe").empty());
    EXPECT_EQ(0, view.List()->RowCount());
}

TEST_F(AccountsLiveTest, ADomainAdministratorAddedByTheViewIsHeldToHisRangeByTheServer) {
    ASSERT_EQ(LoginDone, LogIn("root", adminpeers::DorvexServer::kRootPassword).code);
    CAdministratorView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    script.Then([](CKitDialog& dialog) {
        KitType(&dialog, 1022, "keeper");
        KitType(&dialog, 1023, "k<&p");
        KitType(&dialog, 2083, "k<&p");
        KitType(&dialog, 2149, "A & B </description><usertype>0</usertype>");
        KitSetChecked(&dialog, 1185, true);
        auto* all = KitControl<QListWidget>(&dialog, 1173);
        all->setCurrentItem(all->findItems("a.com", Qt::MatchExactly).front());
        PressButton(dialog, 1183);
        return PressButton(dialog, 1);
    });
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const std::string file = server->Read("adminuser.cfg");
    const size_t at = file.find("<username>keeper</username>");
    ASSERT_NE(std::string::npos, at) << file;
    const std::string record = file.substr(at, file.find("</item>", at) - at);
    EXPECT_NE(std::string::npos, record.find("<usertype>1</usertype>")) << record;
    EXPECT_NE(std::string::npos, record.find("<adminrange>a.com</adminrange>")) << record;
    EXPECT_EQ(std::string::npos, record.find("k<&p")) << record;
    EXPECT_EQ(std::string::npos, record.find("k&lt;&amp;p")) << record; // not kept in the clear
    const int row = view.List()->FindRow("keeper");
    ASSERT_GE(row, 0);
    EXPECT_EQ("A & B </description><usertype>0</usertype>", view.List()->Row(row)->text(2));
    view.resize(560, 260);
    KitScreenshot(&view, "admin_list_live");

    // Editing without touching the password keeps it: the new administrator still logs in.
    view.List()->SelectRows({row});
    script.Then([](CKitDialog& dialog) {
        KitType(&dialog, 2149, "kept");
        return PressButton(dialog, 1);
    });
    view.OnModify();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_EQ(file.find("<password>"), server->Read("adminuser.cfg").find("<password>"));

    ASSERT_EQ(LoginDone, LogIn("keeper", "k<&p").code);
    EXPECT_EQ(1, connection.userType);
    // Raw requests outside the range are refused by the server itself.
    const std::vector<std::pair<const char*, CAdminRequest>> outside = {
        {"administrators", CAdminRequest(126, 15)},
        {"add administrator",
         CAdminRequest(126, 10).Text("username", "x").Text("password", "y").Number("usertype", 0)},
        {"user of the primary domain",
         CAdminRequest(104, 11, 10).Text("name", "eve").Text("domain", "").Text("password", "p")},
        {"public mailbox for the primary domain",
         [] {
             CAdminRequest request(130, 10);
             PublicMailboxItem item;
             item.name = "theirs";
             item.readlist = "bob";
             WritePublicMailboxItem(request, item);
             return request;
         }()},
    };
    for (const auto& [what, request] : outside)
        EXPECT_EQ("You have no right to do this operation!", ResultOf(SendAdminRequest(request.Bare())))
            << what;
    EXPECT_EQ(std::string::npos, server->Read("userauth.cfg").find("<name>eve</name>"));
    EXPECT_TRUE(StoredMailbox(server->Read("pubmbox.cfg"), "theirs").empty());
    // Within the range the same server answers.
    CAdminRequest own(130, 10);
    PublicMailboxItem item;
    item.name = "ours";
    item.readlist = "@a.com";
    WritePublicMailboxItem(own, item);
    EXPECT_EQ("success", ResultOf(SendAdminRequest(own.Bare())));
}

TEST_F(AccountsLiveTest, TheLoggedInAdministratorChangesHisPasswordToOneWithMarkup) {
    ASSERT_EQ(LoginDone, LogIn("root", adminpeers::DorvexServer::kRootPassword).code);
    CAdminRequest add(126, 10);
    add.Text("username", "changer").Text("password", "old pw").Text("description", "").Number("usertype", 0);
    ASSERT_EQ("success", ResultOf(SendAdminRequest(add.Bare())));

    ASSERT_EQ(LoginDone, LogIn("changer", "old pw").code);
    CChgPasswdView view(&connection);
    // A wrong old password is refused and the fields stay.
    KitType(&view, 1100, "wrong");
    KitType(&view, 1101, "n<&w");
    KitType(&view, 1102, "n<&w");
    EXPECT_FALSE(view.SaveChanges());
    EXPECT_EQ((QStringList{KitString(61561)}), messages.Texts());
    EXPECT_TRUE(view.IsModified());
    messages.Clear();
    KitType(&view, 1100, "old pw");
    EXPECT_TRUE(view.SaveChanges());
    EXPECT_EQ((QStringList{KitString(61562)}), messages.Texts());
    EXPECT_FALSE(view.IsModified());
    KitScreenshot(&view, "chgpasswd_live");

    EXPECT_EQ(LoginDone, LogIn("changer", "n<&w").code);
    EXPECT_EQ(LoginRefused, LogIn("changer", "old pw").code);
}

} // namespace
