// The user alias view, its "User Alias" and "Select User" dialogs offscreen against the scripted
// transport, and against a real server whose userauth.cfg keeps what the view saved.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "../liveviewtest.h"
#include "../qtenvironment.h"
#include "admin/client/adminclient.h"
#include "admin/client/adminlogin.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/users/useraliasview.h"
#include "admin/users/usersviews.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Alias {
    std::string name, domain, real, description;
};

std::string Aliases(const std::vector<Alias>& aliases) {
    std::string body = "<useralias>";
    for (const Alias& a : aliases)
        body += "<item><aliasname>" + a.name + "</aliasname><domain>" + a.domain + "</domain><realmailbox>" +
                a.real + "</realmailbox><description>" + a.description + "</description></item>";
    return CScriptedTransport::Reply("success", body + "</useralias>");
}

std::string Accounts() {
    return CScriptedTransport::Reply(
        "success", "<user><item><name>alice</name><domain></domain><fullname>Alice A</fullname></item>"
                   "<item><name>carol</name><domain>b.com</domain><fullname>Carol C</fullname>"
                   "<organizationunit>Ops</organizationunit></item></user>");
}

class UserAliasViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterUserViews(); }
    void SetUp() override {
        connection.mainDomain = "main.test";
        view = std::make_unique<CUserAliasView>(&connection);
        view->resize(640, 320);
        view->show();
    }
    void Load() {
        transport.Expect("1031015", CScriptedTransport::DomainNames({"main.test", "b.com"}));
        transport.Expect("1071015", Aliases({{"info", "", "alice", "Front desk"},
                                             {"sales", "main.test", "bob@b.com", ""},
                                             {"ops", "b.com", "carol@b.com", "Ops"},
                                             {"help", "b.com", "carol@b.com", ""}}));
        view->Refresh();
        ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    }
    int RowOf(const QString& name) { return view->List()->FindRow(name); }

    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
    std::unique_ptr<CUserAliasView> view;
};

TEST_F(UserAliasViewTest, RowsOfTheSelectedDomainWithTheEmptyDomainUnderThePrimary) {
    Load();
    ASSERT_EQ(2, view->List()->RowCount());
    EXPECT_EQ((QStringList{"info", "alice@main.test", "Front desk", "info@main.test"}),
              view->List()->Rows()[0]);
    EXPECT_EQ((QStringList{"sales", "bob@b.com", "", "sales@main.test"}), view->List()->Rows()[1]);
    KitScreenshot(view.get(), "users_aliases");
    KitSelect(view.get(), 1078, 1);
    ASSERT_EQ(2, view->List()->RowCount());
    EXPECT_EQ((QStringList{"help", "carol@b.com", "", "help@b.com"}), view->List()->Rows()[0]);
    EXPECT_FALSE(view->Button(1081)->isEnabled());
}

TEST_F(UserAliasViewTest, ListFailuresShowTheirMessagesAndLeaveTheListEmpty) {
    struct Case {
        std::string reply;
        QString message;
    } cases[] = {
        {CScriptedTransport::Reply("Access denied"), "Access denied"},
        {CScriptedTransport::Reply(""), KitString(62849)},
        {"", KitString(61451)},
    };
    for (const Case& c : cases) {
        messages.Clear();
        transport.Expect("1031015", CScriptedTransport::DomainNames({"main.test"}));
        transport.Expect("1071015", c.reply);
        view->Refresh();
        EXPECT_EQ(0, view->List()->RowCount());
        ASSERT_EQ(1u, messages.boxes.size());
        EXPECT_EQ(c.message, messages.Last());
        EXPECT_EQ(QMessageBox::Critical, messages.boxes.back().icon);
    }
}

TEST_F(UserAliasViewTest, AddPicksAMailboxAndSendsTheAliasOfTheSelectedDomain) {
    Load();
    transport.Expect("1031015", CScriptedTransport::DomainNames({"main.test", "b.com"}));
    transport.Expect("1041015", Accounts());
    bool selectShown = false;
    script.Then([&](CKitDialog& d) {
        KitType(&d, 1039, "New.Desk@elsewhere.org");
        KitType(&d, 1041, "Desk");
        auto* select = KitControl<QPushButton>(&d, 1026);
        select->click(); // runs the Select User step below
        EXPECT_EQ("carol@b.com", KitControl<QLineEdit>(&d, 1040)->text());
        return PressButton(d, 1);
    });
    script.Then([&](CKitDialog& d) {
        auto& select = static_cast<CSelectMailboxDlg&>(d);
        EXPECT_EQ(1, select.List()->RowCount()); // the primary domain: alice only
        EXPECT_EQ("alice", select.List()->Row(0)->text(0));
        KitSelect(&d, 1026, 1);
        EXPECT_EQ((QStringList{"carol", "Carol C", "", "Ops"}), select.List()->Rows()[0]);
        EXPECT_EQ(-1, PressButton(d, 1)); // nothing selected: stays open
        KitClickRow(select.List(), 0);
        KitScreenshot(&d, "users_alias_select");
        selectShown = true;
        return PressButton(d, 1);
    });
    transport.Expect("1071110", CScriptedTransport::Reply("success"));
    view->OnAdd();
    EXPECT_TRUE(selectShown);
    EXPECT_EQ((Fields{{"aliasname", "new.desk"},
                      {"domain", "main.test"},
                      {"realmailbox", "carol@b.com"},
                      {"description", "Desk"}}),
              KitRequestFields(transport.LastRequest("1071110")));
    const int row = RowOf("new.desk");
    ASSERT_GE(row, 0);
    EXPECT_EQ((QStringList{"new.desk", "carol@b.com", "Desk", "new.desk@main.test"}),
              view->List()->Rows()[row]);
}

TEST_F(UserAliasViewTest, APrimaryMailboxIsStoredBareAndShownWithTheDomain) {
    transport.Expect("1031015", CScriptedTransport::DomainNames({"main.test"}));
    transport.Expect("1041015", Accounts());
    CSelectMailboxDlg select(&connection);
    script.Then([&](CKitDialog& d) {
        KitClickRow(static_cast<CSelectMailboxDlg&>(d).List(), 0);
        return PressButton(d, 1);
    });
    ASSERT_EQ(QDialog::Accepted, KitExec(select));
    EXPECT_EQ("alice", select.value);
    EXPECT_EQ("alice@main.test", select.display);
}

TEST_F(UserAliasViewTest, TheDialogRefusesAnEmptyAliasOrMailboxAndKeepsLengths) {
    CUserAliasDlg dialog(&connection);
    script.Then([&](CKitDialog& d) {
        EXPECT_EQ(64, KitControl<QLineEdit>(&d, 1039)->maxLength());
        EXPECT_EQ(128, KitControl<QLineEdit>(&d, 1041)->maxLength());
        KitType(&d, 1039, "x");
        EXPECT_EQ(-1, PressButton(d, 1));
        EXPECT_EQ(KitString(61286), messages.Last());
        EXPECT_EQ(QMessageBox::Warning, messages.boxes.back().icon);
        return PressButton(d, 2);
    });
    EXPECT_EQ(QDialog::Rejected, KitExec(dialog));
}

TEST_F(UserAliasViewTest, AddFailuresNameTheExistingObject) {
    struct Case {
        std::string reply;
        QString message;
    } cases[] = {
        {CScriptedTransport::Reply("exist", "<existcode>2</existcode>"), KitString(61616, "desk")},
        {CScriptedTransport::Reply("exist", "<existcode>3</existcode>"), KitString(61617, "desk")},
        {CScriptedTransport::Reply("exist", "<existcode>4</existcode>"), KitString(61618, "desk")},
        {CScriptedTransport::Reply("exist", "<existcode>9</existcode>"), KitString(61615)},
        {CScriptedTransport::Reply("failure"), KitString(61345)},
    };
    Load();
    for (const Case& c : cases) {
        messages.Clear();
        transport.Expect("1031015", "");
        transport.Expect("1041015", "");
        script.Then([](CKitDialog& d) {
            KitType(&d, 1039, "desk");
            static_cast<CUserAliasDlg&>(d).realValue = "alice";
            static_cast<CUserAliasDlg&>(d).realDisplay = "alice@main.test";
            KitControl<QLineEdit>(&d, 1040)->setText("alice@main.test");
            return PressButton(d, 1);
        });
        transport.Expect("1071110", c.reply);
        view->OnAdd();
        ASSERT_EQ(1u, messages.boxes.size()) << c.reply;
        EXPECT_EQ(c.message, messages.Last());
        EXPECT_EQ(-1, RowOf("desk"));
    }
}

TEST_F(UserAliasViewTest, ModifyKeepsTheNameAndRewritesTheRow) {
    Load();
    KitClickRow(view->List(), RowOf("info"));
    script.Then([](CKitDialog& d) {
        auto* alias = KitControl<QLineEdit>(&d, 1039);
        EXPECT_TRUE(alias->isReadOnly());
        EXPECT_EQ("info", alias->text());
        EXPECT_EQ("alice@main.test", KitControl<QLineEdit>(&d, 1040)->text());
        KitType(&d, 1041, "Reception");
        KitScreenshot(&d, "users_alias_dialog");
        return PressButton(d, 1);
    });
    transport.Expect("1071112", CScriptedTransport::Reply("success"));
    view->OnModify();
    EXPECT_EQ((Fields{{"aliasname", "info"},
                      {"domain", "main.test"},
                      {"realmailbox", "alice"},
                      {"description", "Reception"}}),
              KitRequestFields(transport.LastRequest("1071112")));
    EXPECT_EQ("Reception", view->List()->Row(RowOf("info"))->text(2));
    EXPECT_FALSE(view->Button(1081)->isEnabled());

    KitClickRow(view->List(), RowOf("info"));
    script.Then([](CKitDialog& d) {
        KitType(&d, 1041, "Lost");
        return PressButton(d, 1);
    });
    transport.Expect("1071112", CScriptedTransport::Reply("failure"));
    view->OnModify();
    EXPECT_EQ(KitString(61347), messages.Last());
    EXPECT_EQ("Reception", view->List()->Row(RowOf("info"))->text(2));
}

TEST_F(UserAliasViewTest, DeletingThreeOfWhichTheMiddleFailsKeepsThatOne) {
    transport.Expect("1031015", CScriptedTransport::DomainNames({"main.test"}));
    transport.Expect("1071015",
                     Aliases({{"a1", "", "alice", ""}, {"a2", "", "alice", ""}, {"a3", "", "alice", ""}}));
    view->Refresh();
    view->List()->SelectRows({0, 1, 2});
    transport.Expect("1071111", CScriptedTransport::Reply("success"));
    transport.Expect("1071111", CScriptedTransport::Reply("failure"));
    transport.Expect("1071111", CScriptedTransport::Reply("success"));
    view->OnDelete();
    EXPECT_EQ((QStringList{KitString(61402), KitString(61346)}), messages.Texts());
    ASSERT_EQ(1, view->List()->RowCount());
    EXPECT_EQ("a2", view->List()->Row(0)->text(0));
    EXPECT_EQ((Fields{{"aliasname", "a1"}, {"domain", "main.test"}}),
              KitRequestFields(transport.LastRequest("1071111")));
}

TEST_F(UserAliasViewTest, ADomainAdministratorWithoutDomainsCannotAdd) {
    connection.userType = 1;
    connection.adminRange = {"other.test"};
    transport.Expect("1031015", CScriptedTransport::DomainNames({"main.test"}));
    transport.Expect("1071015", Aliases({{"info", "", "alice", ""}}));
    view->Refresh();
    EXPECT_EQ(0, view->List()->RowCount());
    EXPECT_FALSE(view->Button(1080)->isEnabled());
}

// ---- against the real server

class UserAliasLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterUserViews();
        server = new adminpeers::DorvexServer;
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        LogIn("root", adminpeers::DorvexServer::kRootPassword, 0, {});
    }
};

TEST_F(UserAliasLiveTest, AnAliasIsAddedChangedAndDeletedInUserauthCfg) {
    UserItem alice;
    alice.name = "alice";
    alice.password = "alicepw";
    int exist = -1;
    ASSERT_EQ(0, CAdminClient().AddUser(alice, exist));

    CUserAliasView view(&connection);
    view.resize(640, 320);
    view.show();
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    script.Then([](CKitDialog& d) {
        KitType(&d, 1039, "desk");
        KitType(&d, 1041, "Front & <desk>");
        KitControl<QPushButton>(&d, 1026)->click();
        return PressButton(d, 1);
    });
    script.Then([](CKitDialog& d) {
        auto& select = static_cast<CSelectMailboxDlg&>(d);
        const int row = select.List()->FindRow("alice");
        EXPECT_GE(row, 0);
        KitClickRow(select.List(), row);
        return PressButton(d, 1);
    });
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    std::string stored = server->Read("userauth.cfg");
    EXPECT_NE(std::string::npos, stored.find("<aliasname>desk</aliasname>")) << stored;
    EXPECT_NE(std::string::npos, stored.find("<realmailbox>alice</realmailbox>")) << stored;
    EXPECT_NE(std::string::npos, stored.find("Front &amp; &lt;desk&gt;")) << stored;

    ASSERT_EQ(1, view.List()->RowCount());
    KitClickRow(view.List(), view.List()->FindRow("desk"));
    ASSERT_EQ(1, view.List()->SelectedRows().size());
    script.Then([](CKitDialog& d) {
        KitType(&d, 1041, "Reception");
        return PressButton(d, 1);
    });
    view.OnModify();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    stored = server->Read("userauth.cfg");
    EXPECT_NE(std::string::npos, stored.find("Reception")) << stored;
    EXPECT_EQ(std::string::npos, stored.find("Front")) << stored;

    // A second add of the same name is refused by name.
    script.Then([](CKitDialog& d) {
        KitType(&d, 1039, "desk");
        static_cast<CUserAliasDlg&>(d).realValue = "alice";
        KitControl<QLineEdit>(&d, 1040)->setText("alice@main.test");
        return PressButton(d, 1);
    });
    view.OnAdd();
    EXPECT_EQ(KitString(61617, "desk"), messages.Last());
    messages.Clear();

    view.List()->SelectRows({view.List()->FindRow("desk")});
    view.OnDelete();
    EXPECT_EQ(0, view.List()->RowCount());
    EXPECT_EQ(std::string::npos, server->Read("userauth.cfg").find("<aliasname>desk"))
        << server->Read("userauth.cfg");
}

} // namespace
