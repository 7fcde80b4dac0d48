// The user list, its sheet and dialogs and the User and Group index page offscreen against the
// scripted transport: requests element by element, rows, messages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>

#include "../qtenvironment.h"
#include "admin/frame/passwordfield.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/users/selectgroupdlg.h"
#include "admin/users/usergrouppage.h"
#include "admin/users/usergroupview.h"
#include "admin/users/userpages.h"
#include "admin/users/usersheet.h"
#include "admin/users/userstatuspage.h"
#include "admin/users/usersviews.h"
#include "admin/users/userview.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

struct Domain {
    std::string name;
    int type = 0;
    std::string extra; // further elements
};

std::string Domains(const std::vector<Domain>& domains) {
    std::string body = "<domain>";
    for (const Domain& d : domains)
        body += "<item><domain>" + d.name + "</domain><type>" + std::to_string(d.type) + "</type>" + d.extra +
                "</item>";
    return CScriptedTransport::Reply("success", body + "</domain>");
}

struct Account {
    std::string name, domain, extra;
};

std::string Accounts(const std::vector<Account>& accounts) {
    std::string body = "<user>";
    for (const Account& a : accounts)
        body += "<item><name>" + a.name + "</name><domain>" + a.domain +
                "</domain><password>********</password>" + a.extra + "</item>";
    return CScriptedTransport::Reply("success", body + "</user>");
}

QStringList Column(CKitReportList* list, int column) {
    QStringList cells;
    for (int row = 0; row < list->RowCount(); ++row)
        cells << list->Row(row)->text(column);
    return cells;
}

std::vector<std::string> Tags(const std::string& request) {
    std::vector<std::string> tags;
    for (const auto& [tag, value] : KitRequestFields(request))
        tags.push_back(tag);
    return tags;
}

class UserViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterUserViews(); }
    void SetUp() override {
        connection.mainDomain = "main.test";
        view.resize(900, 360);
        view.show();
    }
    // Refreshes against a primary domain and example.test with the given accounts.
    void Load(const std::vector<Account>& accounts, const std::string& exampleExtra = {},
              const std::string& mainExtra = {}) {
        transport.Expect("1031015",
                         Domains({{"main.test", 1, mainExtra}, {"example.test", 0, exampleExtra}}));
        transport.Expect("1041015", Accounts(accounts));
        view.Refresh();
    }

    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
    CUserView view{&connection};
};

TEST_F(UserViewTest, ListsTheAccountsOfTheChosenDomainWithTheirUsageAndTimes) {
    Load({{"alice", "",
           "<fullname>Alice A</fullname><mailquota>10485760</mailquota><usedmailquota>1536</usedmailquota>"
           "<mailtotallimit>100</mailtotallimit><usedmailtotallimit>7</usedmailtotallimit>"
           "<accountstatus>2</accountstatus><lastvisittime>0</lastvisittime><createtime>0</createtime>"},
          {"bob", "example.test", "<accountstatus>1</accountstatus>"},
          {"carol", "", "<lastvisittime>1700000000</lastvisittime>"}});
    ASSERT_EQ(2, view.DomainBox()->count());
    EXPECT_EQ("*main.test", view.DomainBox()->itemText(0));
    // Accounts of the primary domain come with an empty domain and show under "*".
    EXPECT_EQ((QStringList{"alice", "carol"}), Column(view.List(), 0));
    EXPECT_EQ(KitString(61623), view.List()->Row(0)->text(5));
    EXPECT_EQ("      1.50 KB/10240 KB", view.List()->Row(0)->text(6));
    EXPECT_EQ("     7/100", view.List()->Row(0)->text(7));
    EXPECT_EQ("      0.00 KB/" + KitString(61646), view.List()->Row(0)->text(8));
    // Times of 0 are "none", not today.
    EXPECT_EQ("", view.List()->Row(0)->text(10));
    EXPECT_EQ("", view.List()->Row(0)->text(11));
    EXPECT_EQ("", view.List()->Row(0)->text(12));
    EXPECT_FALSE(view.List()->Row(1)->text(10).isEmpty());
    view.DomainBox()->setCurrentIndex(1);
    EXPECT_EQ((QStringList{"bob"}), Column(view.List(), 0));
    EXPECT_EQ(KitString(61622), view.List()->Row(0)->text(5));
    KitScreenshot(&view, "users_list");
}

TEST_F(UserViewTest, ListFailuresShowTheirMessageAndLeaveTheListEmpty) {
    const struct {
        std::string reply;
        QString message;
    } cases[] = {
        {CScriptedTransport::Reply("Access denied"), "Access denied"},
        {CScriptedTransport::Reply(""), KitString(62849)},
        {"", KitString(61451)},
    };
    for (const auto& c : cases) {
        messages.Clear();
        transport.Expect("1031015", Domains({{"main.test", 1}}));
        transport.Expect("1041015", c.reply);
        view.Refresh();
        EXPECT_EQ(0, view.List()->RowCount());
        EXPECT_EQ((QStringList{c.message}), messages.Texts());
    }
}

TEST_F(UserViewTest, DomainAdministratorSeesOnlyHisRangeAndCannotAddWithoutIt) {
    connection.userType = 1;
    connection.adminRange = {"EXAMPLE.test"};
    Load({{"alice", ""}, {"bob", "example.test"}});
    ASSERT_EQ(1, view.DomainBox()->count());
    EXPECT_EQ((QStringList{"bob"}), Column(view.List(), 0));
    EXPECT_TRUE(view.Button(1061)->isEnabled());
    connection.adminRange = {"other.test"};
    Load({{"alice", ""}, {"bob", "example.test"}});
    EXPECT_EQ(0, view.List()->RowCount());
    EXPECT_FALSE(view.Button(1061)->isEnabled());
}

TEST_F(UserViewTest, ButtonsFollowMouseClicks) {
    Load({{"alice", ""}, {"carol", ""}});
    EXPECT_FALSE(view.Button(1062)->isEnabled());
    KitClickRow(view.List(), 0);
    EXPECT_TRUE(view.Button(1062)->isEnabled());
    EXPECT_TRUE(view.Button(1066)->isEnabled());
    KitClickRow(view.List(), 1, true);
    EXPECT_FALSE(view.Button(1062)->isEnabled());
    EXPECT_TRUE(view.Button(1063)->isEnabled());
    EXPECT_TRUE(view.Button(1066)->isEnabled());
}

TEST_F(UserViewTest, DeletingThreeOfWhichTheMiddleFailsKeepsItAndReportsTheCounts) {
    Load({{"a1", "example.test", "<mailquota>10485760</mailquota>"},
          {"a2", "example.test"},
          {"a3", "example.test",
           "<mailquota>2097152</mailquota><netstorecontrol>1</netstorecontrol>"
           "<netstorequota>1048576</netstorequota>"}},
         "<usedmailboxstorage>20000</usedmailboxstorage><usedmailboxtotal>3</usedmailboxtotal>"
         "<usednetstorestorage>1024</usednetstorestorage>");
    view.DomainBox()->setCurrentIndex(1);
    view.List()->SelectRows({0, 1, 2});
    transport.Expect("1041111", CScriptedTransport::Reply("success"));
    transport.Expect("1041111", CScriptedTransport::Reply("failure"));
    transport.Expect("1041111", CScriptedTransport::Reply("success"));
    view.OnDelete();
    EXPECT_EQ((QStringList{"a2"}), Column(view.List(), 0));
    ASSERT_EQ(2u, messages.boxes.size()); // the question, then the summary
    EXPECT_EQ(KitString(61340) + "\r\n" + KitString(61592) + "2\r\n" + KitString(61593) + "1",
              messages.Last());
    // The last row went first, with its quotas for the server's bookkeeping.
    const std::string first = transport.Requests().at(2);
    EXPECT_EQ("a3", KitRequestField(first, "name"));
    EXPECT_EQ("example.test", KitRequestField(first, "domain"));
    EXPECT_EQ("2097152", KitRequestField(first, "oldmailquota"));
    EXPECT_EQ("1048576", KitRequestField(first, "oldnetstorequota"));
    const DomainItem& domain = view.Domains()[1];
    EXPECT_EQ(20000u - 2048u - 10240u, domain.usedmailboxstorage);
    EXPECT_EQ(0u, domain.usednetstorestorage);
    EXPECT_EQ(1u, domain.usedmailboxtotal);
    EXPECT_EQ(1u, view.Users().size());
}

// Walks the add wizard: types on the General page, then Next to the Quota page.
int TypeGeneralAndGoToQuota(CKitSheet& sheet, const QString& name, const QString& password,
                            const QString& confirm) {
    KitType(sheet.Page(0), 1054, name);
    KitType(sheet.Page(0), 1042, password);
    KitType(sheet.Page(0), 1043, confirm);
    for (int page = 0; page < 6; ++page) {
        const int before = sheet.CurrentPage();
        PressButton(sheet, 12324);
        if (sheet.CurrentPage() == before)
            return before;
    }
    return sheet.CurrentPage();
}

TEST_F(UserViewTest, AddSendsTheNewAccountThenJoinsEveryoneAndBooksTheUsage) {
    Load({{"bob", "example.test"}},
         "<everyonegroup>1</everyonegroup><maxmailboxquota>5242880</maxmailboxquota><pop3control>1</"
         "pop3control>"
         "<usedmailboxstorage>100</usedmailboxstorage><usedmailboxtotal>1</usedmailboxtotal>");
    view.DomainBox()->setCurrentIndex(1);
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        EXPECT_EQ(6, TypeGeneralAndGoToQuota(sheet, "Alice", "S3cret&<x", "S3cret&<x"));
        EXPECT_EQ("5", KitControl<QLineEdit>(sheet.Page(6), 1039)->text());
        KitType(sheet.Page(6), 1039, "10");
        return PressButton(sheet, 12325);
    });
    transport.Expect("1041110", CScriptedTransport::Reply("success"));
    transport.Expect("1191110", CScriptedTransport::Reply("success"));
    view.OnAdd();
    const std::string add = transport.LastRequest("1041110");
    EXPECT_EQ("alice", KitRequestField(add, "name"));
    EXPECT_EQ("example.test", KitRequestField(add, "domain"));
    EXPECT_EQ("S3cret&<x", KitRequestField(add, "password"));
    EXPECT_EQ("10485760", KitRequestField(add, "mailquota"));
    EXPECT_EQ("1", KitRequestField(add, "pop3control")); // the domain's default
    const std::string join = transport.LastRequest("1191110");
    EXPECT_EQ("alice@example.test", KitRequestField(join, "user"));
    EXPECT_EQ("everyone", KitRequestField(join, "groupname"));
    EXPECT_EQ("example.test", KitRequestField(join, "groupdomain"));
    EXPECT_EQ((QStringList{"alice", "bob"}), Column(view.List(), 0));
    EXPECT_EQ(100u + 10240u, view.Domains()[1].usedmailboxstorage);
    EXPECT_EQ(2u, view.Domains()[1].usedmailboxtotal);
    EXPECT_TRUE(view.Users().back().password.empty());
    EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(UserViewTest, AnAccountNamedEveryoneIsNotPutIntoTheEveryoneGroup) {
    Load({}, "<everyonegroup>1</everyonegroup>");
    view.DomainBox()->setCurrentIndex(1);
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        // Named only after the Group page was shown with the queued "everyone".
        TypeGeneralAndGoToQuota(sheet, "alice", "pw", "pw");
        while (sheet.CurrentPage() > 0)
            sheet.Back();
        EXPECT_EQ(6, TypeGeneralAndGoToQuota(sheet, "Everyone", "pw", "pw"));
        return PressButton(sheet, 12325);
    });
    transport.Expect("1041110", CScriptedTransport::Reply("success"));
    view.OnAdd();
    EXPECT_EQ(1, transport.Count("1041110"));
    EXPECT_EQ(0, transport.Count("1191110"));
}

TEST_F(UserViewTest, TheGeneralPageRefusesBadNamesAndPasswords) {
    Load({});
    const struct {
        QString name, password, confirm;
        int message;
    } cases[] = {
        {"", "pw", "pw", 61269},
        {".alice", "pw", "pw", 61270},
        {"alice", "", "", 61555},
        {"alice", "pw", "pv", 90604},
    };
    for (const auto& c : cases) {
        messages.Clear();
        script.Then([&](CKitDialog& d) {
            auto& sheet = static_cast<CKitSheet&>(d);
            EXPECT_EQ(0, TypeGeneralAndGoToQuota(sheet, c.name, c.password, c.confirm));
            return PressButton(sheet, 2);
        });
        view.OnAdd();
        EXPECT_EQ((QStringList{KitString(c.message)}), messages.Texts()) << c.name.toStdString();
    }
    EXPECT_EQ(0, transport.Count("1041110"));
}

TEST_F(UserViewTest, TheDomainsStorageIsCheckedInsideTheSheetAndKeepsWhatWasTyped) {
    Load({}, {},
         "<mailboxstorage>10240</mailboxstorage><usedmailboxstorage>8192</usedmailboxstorage>"
         "<netstorestorage>1024</netstorestorage><maxmailboxquota>1048576</maxmailboxquota>");
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        EXPECT_EQ(6, TypeGeneralAndGoToQuota(sheet, "alice", "pw", "pw"));
        KitType(sheet.Page(6), 1039, "3");
        EXPECT_EQ(-1, PressButton(sheet, 12325)); // 2048 KB free: 3 MB is refused
        KitType(sheet.Page(6), 1039, "2");
        KitType(sheet.Page(6), 1043, "2");
        // The net store is on only from the Right page; its rule runs when the wizard ends.
        sheet.Back();
        sheet.Back();
        sheet.Back();
        KitSetChecked(sheet.Page(3), 1451, false);
        for (int i = 0; i < 3; ++i)
            PressButton(sheet, 12324);
        EXPECT_EQ(-1, PressButton(sheet, 12325));
        EXPECT_EQ("alice", sheet.Page(0)->findChild<QLineEdit*>("1054")->text());
        KitType(sheet.Page(6), 1043, "1");
        return PressButton(sheet, 12325);
    });
    transport.Expect("1041110", CScriptedTransport::Reply("success"));
    view.OnAdd();
    EXPECT_EQ((QStringList{KitString(61645), KitString(62883)}), messages.Texts());
    const std::string add = transport.LastRequest("1041110");
    EXPECT_EQ("2097152", KitRequestField(add, "mailquota"));
    EXPECT_EQ("1048576", KitRequestField(add, "netstorequota"));
    EXPECT_EQ("1", KitRequestField(add, "netstorecontrol"));
}

// Nothing the server would take differently from what was typed is saved
// without a word: a password longer than it takes, a quota under the minimum.
TEST_F(UserViewTest, ALongPasswordAndAQuotaUnderTheMinimumAreToldBeforeAnythingIsSaved) {
    Load({}, "<minmailboxquota>3145728</minmailboxquota>");
    view.DomainBox()->setCurrentIndex(1);
    // The server counts UTF-8 bytes: 33 accented letters are 66 of them.
    const QString tooLong(70, QLatin1Char('p')), accented(33, QChar(0xE9));
    const QString longest = QString(31, QChar(0xE9)) + "qq";
    script.Then([&](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        // Typed whole into both fields, so they match: refused, not cut.
        EXPECT_EQ(0, TypeGeneralAndGoToQuota(sheet, "alice", tooLong, tooLong));
        EXPECT_EQ(tooLong, KitControl<QLineEdit>(sheet.Page(0), 1042)->text());
        EXPECT_EQ(0, TypeGeneralAndGoToQuota(sheet, "alice", accented, accented));
        EXPECT_EQ(6, TypeGeneralAndGoToQuota(sheet, "alice", longest, longest));
        KitType(sheet.Page(6), 1039, "1");
        EXPECT_EQ(-1, PressButton(sheet, 12325));
        EXPECT_EQ("3145728", KitControl<QLineEdit>(sheet.Page(6), 1039)->text());
        KitScreenshot(&sheet, "users_sheet_quota_raised");
        return PressButton(sheet, 12325);
    });
    transport.Expect("1041110", CScriptedTransport::Reply("success"));
    view.OnAdd();
    EXPECT_EQ((QStringList{AdminPasswordTooLongText(), AdminPasswordTooLongText(),
                           KitString(90609, "3 " + KitString(KitText::UnitMB))}),
              messages.Texts());
    ASSERT_EQ(1, transport.Count("1041110"));
    const std::string add = transport.LastRequest("1041110");
    EXPECT_EQ(longest.toUtf8().toStdString(), KitRequestField(add, "password"));
    EXPECT_EQ("3145728", KitRequestField(add, "mailquota"));
}

TEST_F(UserViewTest, AddRefusalsNameWhatHoldsTheName) {
    Load({});
    const struct {
        std::string reply;
        QString message;
    } cases[] = {
        {CScriptedTransport::Reply("exist", "<existcode>3</existcode>"), KitString(61617, "alice")},
        {CScriptedTransport::Reply("exist", "<existcode>9</existcode>"), KitString(61615)},
        {CScriptedTransport::Reply("failure"), KitString(61339)},
    };
    for (const auto& c : cases) {
        messages.Clear();
        script.Then([](CKitDialog& d) {
            auto& sheet = static_cast<CKitSheet&>(d);
            TypeGeneralAndGoToQuota(sheet, "alice", "pw", "pw");
            return PressButton(sheet, 12325);
        });
        transport.Expect("1041110", c.reply);
        view.OnAdd();
        EXPECT_EQ((QStringList{c.message}), messages.Texts());
        EXPECT_EQ(0, view.List()->RowCount());
    }
}

TEST_F(UserViewTest, ModifySendsOnlyWhatChangedAndWelcomesOnlyAnAccountLetIn) {
    const std::string stored =
        "<fullname>Alice</fullname><accountstatus>2</accountstatus><mailquota>10485760</mailquota>"
        "<usedmailquota>5000</usedmailquota><createtime>1700000000</createtime><pwdanswer>********</"
        "pwdanswer>";
    Load({{"alice", "", stored}});
    KitClickRow(view.List(), 0);
    transport.Expect("1191015",
                     CScriptedTransport::Reply("success", "<item><name>sales</name><domain></domain>"
                                                          "<description>S</description></item>"));
    transport.Expect("1041014", CScriptedTransport::Reply("success", "<usedspace>2048</usedspace>"));
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        auto* password = KitControl<QLineEdit>(sheet.Page(0), 1042);
        EXPECT_EQ("", password->text()); // the stored secret is never shown
        EXPECT_EQ(KitString(62913), password->placeholderText());
        EXPECT_TRUE(KitControl<QLineEdit>(sheet.Page(0), 1054)->isReadOnly());
        KitType(sheet.Page(0), 1055, "Alice Smith");
        KitSelect(sheet.Page(0), 1171, 0);
        sheet.SetActivePage(2);
        EXPECT_EQ((QStringList{"sales"}), Column(KitControl<CKitReportList>(sheet.Page(2), 1048), 0));
        EXPECT_EQ("main.test", KitControl<CKitReportList>(sheet.Page(2), 1048)->Row(0)->text(1));
        KitScreenshot(&sheet, "users_sheet_group");
        sheet.SetActivePage(7);
        EXPECT_EQ("2.00 KB", KitControl<QLineEdit>(sheet.Page(7), 1113)->text());
        KitScreenshot(&sheet, "users_sheet_status");
        return PressButton(sheet, 1);
    });
    transport.Expect("1041112", CScriptedTransport::Reply("success"));
    view.OnModify();
    const std::string modify = transport.LastRequest("1041112");
    EXPECT_EQ((std::vector<std::string>{"name", "domain", "fullname", "accountstatus", "sendcongratsmail",
                                        "oldmailquota", "oldnetstorequota"}),
              Tags(modify));
    EXPECT_EQ("Alice Smith", KitRequestField(modify, "fullname"));
    EXPECT_EQ("1", KitRequestField(modify, "sendcongratsmail"));
    EXPECT_EQ("10485760", KitRequestField(modify, "oldmailquota"));
    EXPECT_EQ("alice", KitRequestField(transport.LastRequest("1191015"), "name"));
    EXPECT_EQ("alice", KitRequestField(transport.LastRequest("1041014"), "userid"));
    EXPECT_EQ("Alice Smith", view.List()->Row(0)->text(1));
    EXPECT_EQ(KitString(61619), view.List()->Row(0)->text(5));
    EXPECT_FALSE(view.Button(1062)->isEnabled());

    // A second change of the now normal account: a new password goes with its scheme, no welcome.
    KitClickRow(view.List(), 0);
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        KitType(sheet.Page(0), 1042, "n3w");
        EXPECT_EQ(-1, PressButton(sheet, 1)); // not confirmed yet
        KitType(sheet.Page(0), 1043, "n3w");
        return PressButton(sheet, 1);
    });
    transport.Expect("1041112", CScriptedTransport::Reply("success"));
    view.OnModify();
    const std::string second = transport.LastRequest("1041112");
    EXPECT_EQ((std::vector<std::string>{"name", "domain", "password", "pwdencrypt", "sendcongratsmail",
                                        "oldmailquota", "oldnetstorequota"}),
              Tags(second));
    EXPECT_EQ("0", KitRequestField(second, "sendcongratsmail"));
}

TEST_F(UserViewTest, GroupChangesAfterAModifyAreReportedPerGroup) {
    Load({{"bob", "example.test"}});
    view.DomainBox()->setCurrentIndex(1);
    KitClickRow(view.List(), 0);
    transport.Expect("1191015",
                     CScriptedTransport::Reply("success", "<item><name>old</name><domain>example.test"
                                                          "</domain></item>"));
    transport.Expect("1041014", CScriptedTransport::Reply("success"));
    transport.Expect("1051015",
                     CScriptedTransport::Reply("success", "<group><item><name>old</name><domain>example.test"
                                                          "</domain></item><item><name>new</name><domain>"
                                                          "example.test</domain></item><item><name>top"
                                                          "</name><domain></domain></item></group>"));
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        sheet.SetActivePage(2);
        auto* page = static_cast<CAddUserPage2*>(sheet.Page(2));
        page->List()->SelectRows({0});
        page->OnRemove();                                      // leave "old"
        KitControl<QPushButton>(sheet.Page(2), 1056)->click(); // the Select Group dialog
        return PressButton(sheet, 1);
    });
    script.Then([](CKitDialog& d) {
        auto& dialog = static_cast<CSelectGroupDlg&>(d);
        // Every group is offered: "old" was taken off the page.
        EXPECT_EQ((QStringList{"new", "old", "top"}), Column(dialog.List(), 0));
        if (dialog.List()->RowCount() == 3)
            EXPECT_EQ("main.test", dialog.List()->Row(2)->text(1));
        dialog.List()->SelectRows({0, 2});
        KitScreenshot(&dialog, "users_selectgroup");
        return PressButton(dialog, 1);
    });
    transport.Expect("1041112", CScriptedTransport::Reply("success"));
    transport.Expect("1191111", CScriptedTransport::Reply("success"));
    transport.Expect("1191110", CScriptedTransport::Reply("success"));
    transport.Expect("1191110", CScriptedTransport::Reply("failure"));
    view.OnModify();
    const std::vector<std::string> commands = transport.Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{"1041112", "1191111", "1191110", "1191110"}),
              std::vector<std::string>(commands.end() - 4, commands.end()));
    EXPECT_EQ("old", KitRequestField(transport.Requests()[transport.Requests().size() - 3], "groupname"));
    EXPECT_EQ("", KitRequestField(transport.LastRequest("1191110"), "groupdomain"));
    EXPECT_EQ((QStringList{KitString(90605) + "\r\n" + KitString(90606, "top@main.test")}), messages.Texts());
}

TEST_F(UserViewTest, TheStatusPageButtonsActAtOnceAndReportTheirResult) {
    Load({{"bob", "example.test",
           "<usedmailquota>1048576</usedmailquota><usedmailtotallimit>4</usedmailtotallimit>"}});
    view.DomainBox()->setCurrentIndex(1);
    KitClickRow(view.List(), 0);
    transport.Expect("1191015", CScriptedTransport::Reply("success"));
    transport.Expect("1041014", CScriptedTransport::Reply("success", "<usedspace>1023</usedspace><signature>3"
                                                                     "</signature>"));
    messages.answers = {QMessageBox::No, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Ok,
                        QMessageBox::Yes};
    script.Then([this](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        sheet.SetActivePage(7);
        QWidget* page = sheet.Page(7);
        EXPECT_EQ("1023 B", KitControl<QLineEdit>(page, 1113)->text());
        EXPECT_EQ("3", KitControl<QLineEdit>(page, 1119)->text());
        EXPECT_EQ("", KitControl<QLineEdit>(page, 1117)->text());
        PressButton(sheet, 1434); // answered No: nothing is sent
        EXPECT_EQ(0, transport.Count("1041116"));
        transport.Expect("1041116", CScriptedTransport::Reply("success"));
        PressButton(sheet, 1434);
        EXPECT_EQ("0 B", KitControl<QLineEdit>(page, 1113)->text());
        transport.Expect("1041114", CScriptedTransport::Reply("failure"));
        PressButton(sheet, 1436);
        transport.Expect("1041117", "");
        PressButton(sheet, 1435);
        return PressButton(sheet, 2);
    });
    view.OnModify();
    EXPECT_EQ("bob@example.test", KitRequestField(transport.LastRequest("1041116"), "userid"));
    EXPECT_EQ((QStringList{KitString(62845), KitString(62845), KitString(62844), KitString(62841),
                           KitString(62875), KitString(62876)}),
              messages.Texts());
    EXPECT_EQ(0, transport.Count("1041112"));
}

TEST(UserSheetUnits, QuotasOfferTheLargestWholeUnit) {
    const struct {
        uint64_t bytes;
        QString text;
        int unit;
    } cases[] = {{0, "0", 0}, {5242880, "5", 0}, {5243904, "5121", 1}, {5242881, "5242881", 2}};
    for (const auto& c : cases) {
        DomainItem domain{};
        domain.maxmailboxquota = c.bytes;
        CUserSheet sheet(true);
        sheet.SetAdd(domain, false, "main.test", nullptr);
        EXPECT_EQ(c.text, sheet.quota->mailQuota.text);
        EXPECT_EQ(c.unit, sheet.quota->mailQuota.unit);
    }
    EXPECT_EQ(0u, ApplyMinimumQuota(0, 10485760, false));
    EXPECT_EQ(10485760u, ApplyMinimumQuota(0, 10485760, true));
    EXPECT_EQ(10485760u, ApplyMinimumQuota(5242880, 10485760, false));
    EXPECT_EQ(20971520u, ApplyMinimumQuota(20971520, 10485760, true));
}

TEST(UserSheetPages, QuotaLimitsAndDomainAdministratorLocks) {
    RegisterUserViews(); // the string table: the screenshots show the captions
    CMessageRecorder messages;
    DomainItem domain{};
    domain.pop3control = 1;
    domain.netstorecontrol = 0;
    domain.autoforward = 1;
    CUserSheet sheet(true);
    sheet.SetAdd(domain, true, "main.test", nullptr);
    sheet.general->password = sheet.general->confirm = "pw";
    sheet.EnsureInitialised();
    sheet.SetActivePage(3);
    EXPECT_TRUE(KitControl<QCheckBox>(sheet.Page(3), 1448)->isChecked());
    EXPECT_FALSE(KitControl<QCheckBox>(sheet.Page(3), 1448)->isEnabled());
    EXPECT_TRUE(KitControl<QCheckBox>(sheet.Page(3), 1451)->isChecked());
    EXPECT_FALSE(KitControl<QCheckBox>(sheet.Page(3), 1451)->isEnabled());
    EXPECT_TRUE(KitControl<QCheckBox>(sheet.Page(3), 1057)->isEnabled());
    KitScreenshot(&sheet, "users_sheet_right");
    sheet.SetActivePage(5);
    EXPECT_FALSE(KitControl<QCheckBox>(sheet.Page(5), 1060)->isEnabled());
    KitScreenshot(&sheet, "users_sheet_forward");
    sheet.SetActivePage(4);
    EXPECT_FALSE(KitControl<QCheckBox>(sheet.Page(4), 1446)->isEnabled());
    KitSetChecked(sheet.Page(4), 1058, true);
    EXPECT_TRUE(KitControl<QCheckBox>(sheet.Page(4), 1446)->isEnabled());
    KitScreenshot(&sheet, "users_sheet_sendrecv");
    sheet.SetActivePage(6);
    EXPECT_FALSE(KitControl<QLineEdit>(sheet.Page(6), 1043)->isEnabled());
    EXPECT_FALSE(KitControl<QLineEdit>(sheet.Page(6), 1042)->isEnabled());
    for (const auto& [text, unit, refused] : std::vector<std::tuple<QString, int, bool>>{
             {"2048", 0, true}, {"2047", 0, false}, {"2096128", 1, false}, {"2096129", 1, true}}) {
        messages.Clear();
        KitSelect(sheet.Page(6), 1153, unit);
        KitType(sheet.Page(6), 1039, text);
        EXPECT_EQ(refused, !sheet.quota->LeavePage()) << text.toStdString();
        EXPECT_EQ(refused ? QStringList{KitString(61272)} : QStringList{}, messages.Texts());
    }
    KitSelect(sheet.Page(6), 1153, 0);
    KitType(sheet.Page(6), 1039, "25");
    KitScreenshot(&sheet, "users_sheet_quota");
    ASSERT_TRUE(sheet.SetActivePage(1));
    KitScreenshot(&sheet, "users_sheet_information");
    ASSERT_TRUE(sheet.SetActivePage(0));
    KitType(sheet.Page(0), 1054, "alice");
    KitType(sheet.Page(0), 1055, "Alice Example");
    KitScreenshot(&sheet, "users_sheet_general");
}

TEST(UserSheetPages, ForwardingEnablesTheCopyBoxAndTheSelectGroupDialogKeepsToTheRange) {
    RegisterUserViews(); // the string table: the screenshots show the captions
    CScriptedTransport transport;
    CUserSheet sheet(false);
    UserItem user{};
    user.name = "bob";
    sheet.SetModify(user, DomainItem{}, false, "main.test", {}, {}, "bob");
    sheet.EnsureInitialised();
    ASSERT_TRUE(sheet.SetActivePage(5));
    auto* forward = KitControl<QTextEdit>(sheet.Page(5), 1039);
    auto* copy = KitControl<QCheckBox>(sheet.Page(5), 1060);
    EXPECT_FALSE(copy->isEnabled());
    forward->setPlainText("Carol@Example.test");
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_EQ("carol@example.test", forward->toPlainText());
    forward->clear();
    EXPECT_FALSE(copy->isEnabled());

    CFakeConnection connection;
    connection.mainDomain = "main.test";
    connection.userType = 1;
    connection.adminRange = {"A.com"};
    transport.Expect("1051015",
                     CScriptedTransport::Reply("success", "<group><item><name>g1</name><domain>a.com</domain>"
                                                          "</item><item><name>g2</name><domain>b.com"
                                                          "</domain></item><item><name>g3</name><domain>"
                                                          "a.com</domain></item></group>"));
    GroupSummary member;
    member.name = "g3";
    member.domain = "a.com";
    CSelectGroupDlg dialog(&connection, {member});
    dialog.EnsureInitialised();
    EXPECT_EQ((QStringList{"g1"}), Column(dialog.List(), 0));
}

TEST(UserGroupIndex, EntriesFollowTheAdministratorType) {
    RegisterUserViews(); // the string table: the screenshots show the captions
    CFakeConnection connection;
    connection.userType = 1;
    CUserGroupView page(&connection);
    page.Refresh();
    EXPECT_EQ(3, page.List()->count());
    page.List()->itemDoubleClicked(page.List()->item(2));
    EXPECT_EQ((std::vector<int>{28}), connection.selected);
    connection.userType = 0;
    page.Refresh();
    page.Refresh();
    ASSERT_EQ(4, page.List()->count());
    EXPECT_EQ(KitString(62754), page.List()->item(3)->text());
    EXPECT_FALSE(page.List()->item(3)->text().startsWith('#')) << "a caption, not a string id";
    connection.userType = -1;
    page.Refresh();
    EXPECT_EQ(0, page.List()->count());
    connection.userType = 0;
    page.Refresh();
    KitScreenshot(&page, "users_index");
}

} // namespace

namespace {

// The Export button opens the export dialog; Import from Windows asks the server first and opens nothing
// without accounts.
TEST_F(UserViewTest, ExportAndImportEntriesOpenTheirDialogs) {
    Load({{"alice", "", ""}, {"bob", "example.test", ""}});
    view.DomainBox()->setCurrentIndex(1);
    bool opened = false;
    script.Then([&](CKitDialog& d) {
        opened = true;
        return PressButton(d, 2);
    });
    KitControl<QPushButton>(&view, 1065)->click();
    EXPECT_TRUE(opened);

    transport.Expect("1041120", CScriptedTransport::Reply("success", "<ntuser></ntuser>"));
    view.OnImportWindows();
    EXPECT_EQ((QStringList{KitString(90721)}), messages.Texts());
}

} // namespace
