// The group view, its sheet, address pages, member files and the Select User dialog offscreen
// against the scripted transport: requests element by element, rows, messages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include "../qtenvironment.h"
#include "groupfiles.h"
#include "admin/domains/domainviews.h"
#include "admin/domains/groupaddresspages.h"
#include "admin/domains/groupsheet.h"
#include "admin/domains/groupview.h"
#include "admin/domains/selectuserdlg.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Group {
    std::string name, domain, description, members;
};

std::string Groups(const std::vector<Group>& groups) {
    std::string body = "<group>";
    for (const Group& g : groups)
        body += "<item><name>" + g.name + "</name><domain>" + g.domain + "</domain><description>" +
                g.description + "</description><memberlist>" + g.members +
                "</memberlist><sendmailright>1</sendmailright><sendmailmember>alice</sendmailmember>"
                "<managerlist></managerlist><visibleright>4</visibleright><sendervisible>1</sendervisible></"
                "item>";
    return CScriptedTransport::Reply("success", body + "</group>");
}

struct Account {
    std::string name, domain, fullname, unit;
};

std::string Accounts(const std::vector<Account>& accounts) {
    std::string body = "<user>";
    for (const Account& a : accounts)
        body += "<item><name>" + a.name + "</name><domain>" + a.domain +
                "</domain><password>{md5}*</password>"
                "<fullname>" +
                a.fullname + "</fullname><organizationunit>" + a.unit + "</organizationunit></item>";
    return CScriptedTransport::Reply("success", body + "</user>");
}

const std::vector<Account> kAccounts = {{"alice", "", "Alice A", "Sales"},
                                        {"bob", "main.test", "Bob B", ""},
                                        {"carol", "b.com", "Carol C", "Ops"},
                                        {"dave", "c.com", "Dave D", ""}};

QStringList Cells(CKitReportList* list, int row) {
    QStringList cells;
    for (int c = 0; c < list->columnCount(); ++c)
        cells << list->Row(row)->text(c);
    return cells;
}

QStringList BoxEntries(QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    return entries;
}

class GroupViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterDomainViews(); }
    void SetUp() override {
        connection.mainDomain = "main.test";
        view = std::make_unique<CGroupView>(&connection);
        view->resize(640, 320);
        view->show();
    }
    void Load(const std::string& groups,
              const std::string& names = CScriptedTransport::DomainNames({"main.test", "b.com"})) {
        transport.Expect("1031015", names);
        transport.Expect("1051015", groups);
        view->Refresh();
    }
    void LoadStandard() {
        Load(Groups({{"sales", "", "Sales team", "alice;ext@other.org"},
                     {"all", "main.test", "Everyone", ""},
                     {"ops", "b.com", "Operations", "carol@b.com"},
                     {"misc", "b.com", "", ""}}));
    }
    CGroupSheet& Sheet(CKitDialog& dialog) { return static_cast<CGroupSheet&>(dialog); }

    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
    std::unique_ptr<CGroupView> view;
};

TEST_F(GroupViewTest, RowsOfTheSelectedDomainWithThePrimaryMarked) {
    LoadStandard();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_EQ((QStringList{"*main.test", "b.com"}), BoxEntries(view->DomainBox()));
    ASSERT_EQ(2, view->List()->RowCount());
    EXPECT_EQ((QStringList{"all", "Everyone", "all@main.test"}), Cells(view->List(), 0));
    EXPECT_EQ((QStringList{"sales", "Sales team", "sales@main.test"}), Cells(view->List(), 1));
    EXPECT_TRUE(view->Button(1065)->isEnabled());
    EXPECT_FALSE(view->Button(1066)->isEnabled());
    EXPECT_FALSE(view->Button(1067)->isEnabled());
    KitScreenshot(view.get(), "groups_list");

    view->DomainBox()->setCurrentIndex(1);
    ASSERT_EQ(2, view->List()->RowCount());
    EXPECT_EQ((QStringList{"misc", "", "misc@b.com"}), Cells(view->List(), 0));
    EXPECT_EQ((QStringList{"ops", "Operations", "ops@b.com"}), Cells(view->List(), 1));

    // The primary domain is found whatever its letter case.
    connection.mainDomain = "MAIN.TEST";
    LoadStandard();
    EXPECT_EQ((QStringList{"*main.test", "b.com"}), BoxEntries(view->DomainBox()));
    EXPECT_EQ(2, view->List()->RowCount());
}

TEST_F(GroupViewTest, ButtonsFollowMouseClicksOnly) {
    LoadStandard();
    KitClickRow(view->List(), 0);
    EXPECT_TRUE(view->Button(1066)->isEnabled());
    EXPECT_TRUE(view->Button(1067)->isEnabled());
    KitClickRow(view->List(), 1, true);
    EXPECT_FALSE(view->Button(1066)->isEnabled());
    EXPECT_TRUE(view->Button(1067)->isEnabled());
    view->List()->SelectRows({0});
    EXPECT_FALSE(view->Button(1066)->isEnabled()); // the keyboard leaves the buttons
}

TEST_F(GroupViewTest, ADomainAdministratorSeesHisRangeAndAddFollowsEveryRefresh) {
    connection.userType = 1;
    connection.adminRange = {"B.COM"};
    LoadStandard();
    EXPECT_EQ((QStringList{"b.com"}), BoxEntries(view->DomainBox()));
    EXPECT_EQ(2, view->List()->RowCount());
    EXPECT_TRUE(view->Button(1065)->isEnabled());

    // A fresh view whose range holds none of the server's domains: nothing to add to.
    view = std::make_unique<CGroupView>(&connection);
    connection.adminRange = {"elsewhere.org"};
    LoadStandard();
    EXPECT_EQ(0, view->DomainBox()->count());
    EXPECT_EQ(0, view->List()->RowCount());
    EXPECT_FALSE(view->Button(1065)->isEnabled());
    // Once the range names a domain again, Add is back.
    connection.adminRange = {"b.com"};
    LoadStandard();
    EXPECT_TRUE(view->Button(1065)->isEnabled());
    EXPECT_EQ(2, view->List()->RowCount());
}

TEST_F(GroupViewTest, WithoutDomainsASystemAdministratorSeesEveryGroupAndTheBoxKeepsItsEntries) {
    Load(Groups({{"sales", "", "", ""}, {"ops", "b.com", "", ""}}), CScriptedTransport::DomainNames({}));
    EXPECT_EQ(0, view->DomainBox()->count());
    EXPECT_EQ(2, view->List()->RowCount());
    EXPECT_TRUE(view->Button(1065)->isEnabled());

    LoadStandard();
    Load(Groups({{"ops", "b.com", "", ""}}), CScriptedTransport::DomainNames({}));
    EXPECT_EQ((QStringList{"*main.test", "b.com"}), BoxEntries(view->DomainBox()));
    EXPECT_EQ(0, view->List()->RowCount()); // "*main.test" is selected; ops is of b.com
}

TEST_F(GroupViewTest, ListFailuresShowTheirMessageAndLeaveTheListEmpty) {
    LoadStandard();
    struct Case {
        std::string names, groups;
        QString message;
    } cases[] = {
        {CScriptedTransport::DomainNames({"main.test"}), CScriptedTransport::Reply("No rights here"),
         "No rights here"},
        {CScriptedTransport::DomainNames({"main.test"}), CScriptedTransport::Reply(""), KitString(62849)},
        {CScriptedTransport::DomainNames({"main.test"}), "", KitString(61451)},
        {"", Groups({}), KitString(61451)},
        {"", CScriptedTransport::Reply("refused"), "refused"}, // 2 before 3
    };
    for (const Case& c : cases) {
        messages.Clear();
        Load(c.groups, c.names);
        EXPECT_EQ((QStringList{c.message}), messages.Texts());
        EXPECT_EQ(QMessageBox::Critical, messages.boxes.front().icon);
        EXPECT_EQ(0, view->List()->RowCount());
        EXPECT_EQ((QStringList{"*main.test", "b.com"}), BoxEntries(view->DomainBox()));
    }
}

TEST_F(GroupViewTest, AddRunsTheWizardAndSendsEveryValueVerbatim) {
    LoadStandard();
    const QString description = "A & B </name><type>0</type>";
    transport.Expect("1041015", Accounts(kAccounts));
    script.Then([&](CKitDialog& dialog) {
        CGroupSheet& sheet = Sheet(dialog);
        EXPECT_EQ(KitString(61279), sheet.windowTitle());
        EXPECT_FALSE(KitControl<QPushButton>(&dialog, 12323)->isEnabled()); // Back on General
        KitType(sheet.Page(0), 1075, "Sales.EU");
        KitType(sheet.Page(0), 1076, description);
        KitScreenshot(&dialog, "groups_sheet_general");
        PressButton(dialog, 12324);
        EXPECT_EQ(1, sheet.CurrentPage());
        KitType(sheet.Page(1), 1418, "Ext@Other.ORG");
        KitControl<QPushButton>(sheet.Page(1), 1417)->click();
        KitType(sheet.Page(1), 1418, "bob@main.test");
        KitControl<QPushButton>(sheet.Page(1), 1417)->click();
        KitControl<QPushButton>(sheet.Page(1), 1417)->click(); // the same address again
        KitScreenshot(&dialog, "groups_sheet_member");
        PressButton(dialog, 12324);
        KitSetChecked(sheet.Page(2), 1073, true);
        KitSetChecked(sheet.Page(2), 1270, true);
        KitSetChecked(sheet.Page(2), 1057, false);
        KitScreenshot(&dialog, "groups_sheet_permission");
        PressButton(dialog, 12324);
        KitControl<QPushButton>(sheet.Page(3), 1069)->click(); // Select User, scripted below
        KitScreenshot(&dialog, "groups_sheet_sender");
        PressButton(dialog, 12324);
        EXPECT_FALSE(KitControl<QPushButton>(&dialog, 12323)->isEnabled()); // no Back on the last
        EXPECT_FALSE(KitControl<QPushButton>(&dialog, 12324)->isVisible());
        EXPECT_TRUE(KitControl<QPushButton>(&dialog, 12325)->isVisible());
        KitScreenshot(&dialog, "groups_sheet_manager");
        return PressButton(dialog, 12325);
    });
    script.Then([](CKitDialog& dialog) {
        auto& select = static_cast<CGroupSelectUserDlg&>(dialog);
        select.List()->SelectRows({select.List()->FindRow("alice"), select.List()->FindRow("carol")});
        return PressButton(dialog, 1);
    });
    view->OnAdd();
    EXPECT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const std::string request = transport.LastRequest("1051110");
    EXPECT_EQ(std::string::npos, request.find("<type>")) << request; // the text added no element
    EXPECT_EQ((Fields{{"name", "sales.eu"},
                      {"domain", "main.test"},
                      {"description", description.toStdString()},
                      {"memberlist", "ext@other.org;bob"},
                      {"sendmailright", "2"},
                      {"sendmailmember", "alice;carol@b.com"},
                      {"managerlist", ""},
                      {"visibleright", "6"},
                      {"sendervisible", "0"}}),
              KitRequestFields(request));
    // The row lands in name order; the view does not reload.
    EXPECT_EQ(0, transport.Count("1051015") - 1);
    EXPECT_EQ((QStringList{"sales.eu", description, "sales.eu@main.test"}), Cells(view->List(), 2));
    EXPECT_EQ(5u, view->Groups().size());
}

TEST_F(GroupViewTest, TheWizardChecksNameAndRight) {
    struct Case {
        const char* name;
        int message; // 0: passes
    } cases[] = {{"", 61276}, {"a b", 61277}, {".lead", 61277}, {"a+b/c", 61277},
                 {"a.b", 0},  {"a-b", 0},     {"$x", 0},        {"under_score", 0}};
    for (const Case& c : cases) {
        messages.Clear();
        CGroupSheet sheet(KitString(61279), &connection);
        sheet.SetMode(CKitSheet::Wizard);
        script.Then([&](CKitDialog& dialog) {
            KitType(sheet.Page(0), 1075, c.name);
            PressButton(dialog, 12324);
            EXPECT_EQ(c.message ? 0 : 1, sheet.CurrentPage()) << c.name;
            return QDialog::Rejected;
        });
        KitExec(sheet);
        EXPECT_EQ(c.message ? QStringList{KitString(c.message)} : QStringList{}, messages.Texts()) << c.name;
    }
    // A stored right no button stands for: no choice on the Permission page refuses Next.
    CGroupSheet sheet(KitString(61279), &connection);
    sheet.SetMode(CKitSheet::Wizard);
    sheet.permission->sendRight = 7;
    messages.Clear();
    script.Then([&](CKitDialog& dialog) {
        sheet.SetActivePage(2);
        PressButton(dialog, 12324);
        EXPECT_EQ(2, sheet.CurrentPage());
        return QDialog::Rejected;
    });
    KitExec(sheet);
    EXPECT_EQ((QStringList{KitString(61278)}), messages.Texts());
}

TEST_F(GroupViewTest, EditsHoldNoMoreThanTheirFieldsCapacity) {
    CGroupSheet sheet(KitString(61279), &connection);
    sheet.SetMode(CKitSheet::Wizard);
    script.Then([&](CKitDialog& dialog) {
        struct Case {
            QWidget* page;
            int id, capacity;
        } cases[] = {{sheet.Page(0), 1075, 64}, {sheet.Page(0), 1076, 128}, {sheet.Page(1), 1418, 128}};
        KitType(sheet.Page(0), 1075, "g");
        PressButton(dialog, 12324);
        for (const Case& c : cases) {
            KitType(c.page, c.id, QString(c.capacity + 5, QLatin1Char('x')));
            EXPECT_EQ(c.capacity, KitControl<QLineEdit>(c.page, c.id)->text().size()) << c.id;
        }
        return QDialog::Rejected;
    });
    KitExec(sheet);
}

TEST_F(GroupViewTest, AddFailuresNameTheirCause) {
    LoadStandard();
    struct Case {
        std::string reply;
        QString message;
    } cases[] = {
        {CScriptedTransport::Reply("exist", "<existcode>2</existcode>"), KitString(61616, "newgroup")},
        {CScriptedTransport::Reply("exist", "<existcode>3</existcode>"), KitString(61617, "newgroup")},
        {CScriptedTransport::Reply("exist", "<existcode>4</existcode>"), KitString(61618, "newgroup")},
        {CScriptedTransport::Reply("exist", "<existcode>9</existcode>"), KitString(61615)},
        {CScriptedTransport::Reply("failure"), KitString(61342)},
        {"", KitString(61342)},
    };
    for (const Case& c : cases) {
        messages.Clear();
        transport.Expect("1051110", c.reply);
        script.Then([](CKitDialog& dialog) {
            KitType(static_cast<CGroupSheet&>(dialog).Page(0), 1075, "newgroup");
            for (int page = 0; page < 4; ++page)
                PressButton(dialog, 12324);
            return PressButton(dialog, 12325);
        });
        view->OnAdd();
        EXPECT_EQ((QStringList{c.message}), messages.Texts());
        EXPECT_EQ(QMessageBox::Critical, messages.boxes.front().icon);
        EXPECT_EQ(-1, view->List()->FindRow("newgroup"));
        EXPECT_EQ(4u, view->Groups().size());
    }
    // Cancelled: nothing is sent.
    const int sent = transport.Count("1051110");
    view->OnAdd();
    EXPECT_EQ(sent, transport.Count("1051110"));
}

TEST_F(GroupViewTest, ModifyShowsTheStoredListsAndSendsThemBackWithTheEdits) {
    Load(Groups({{"sales", "", "Sales team", "alice;ext@other.org;;carol@b.com"}}));
    transport.Expect("1041015", Accounts(kAccounts));
    view->List()->SelectRows({0});
    script.Then([&](CKitDialog& dialog) {
        CGroupSheet& sheet = Sheet(dialog);
        EXPECT_EQ(KitString(61280), sheet.windowTitle());
        EXPECT_TRUE(KitControl<QLineEdit>(sheet.Page(0), 1075)->isReadOnly());
        KitType(sheet.Page(0), 1076, "Sales & more");
        sheet.SetActivePage(1);
        auto* list = sheet.member->List();
        EXPECT_EQ(4, list->RowCount());
        EXPECT_EQ((QStringList{"alice", "main.test", "Alice A"}), Cells(list, list->FindRow("alice")));
        EXPECT_EQ((QStringList{"ext", "other.org", ""}), Cells(list, list->FindRow("ext")));
        KitScreenshot(&dialog, "groups_modify_member");
        sheet.SetActivePage(2);
        EXPECT_TRUE(KitControl<QRadioButton>(sheet.Page(2), 1072)->isChecked());
        EXPECT_TRUE(KitControl<QRadioButton>(sheet.Page(2), 1272)->isChecked());
        return PressButton(dialog, 1);
    });
    view->OnModify();
    EXPECT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_EQ((Fields{{"name", "sales"},
                      {"domain", "main.test"},
                      {"description", "Sales & more"},
                      {"memberlist", "alice;ext@other.org;;carol@b.com"},
                      {"sendmailright", "1"},
                      {"sendmailmember", "alice"},
                      {"managerlist", ""},
                      {"visibleright", "4"},
                      {"sendervisible", "1"}}),
              KitRequestFields(transport.LastRequest("1051112")));
    EXPECT_EQ((QStringList{"sales", "Sales & more", "sales@main.test"}), Cells(view->List(), 0));
    EXPECT_FALSE(view->Button(1066)->isEnabled());
}

TEST_F(GroupViewTest, ModifyWithoutAccountsKeepsEveryAddressAndAFailureChangesNothing) {
    Load(Groups({{"sales", "", "Sales team", "alice;ext@other.org"}}));
    transport.Expect("1041015", "");
    transport.Expect("1051112", CScriptedTransport::Reply("failure"));
    view->List()->SelectRows({0});
    script.Then([&](CKitDialog& dialog) {
        CGroupSheet& sheet = Sheet(dialog);
        KitType(sheet.Page(0), 1076, "changed");
        sheet.SetActivePage(1);
        EXPECT_EQ(2, sheet.member->List()->RowCount());
        return PressButton(dialog, 1);
    });
    view->OnModify();
    EXPECT_EQ("alice;ext@other.org", KitRequestField(transport.LastRequest("1051112"), "memberlist"));
    EXPECT_EQ((QStringList{KitString(61344)}), messages.Texts());
    EXPECT_EQ("Sales team", view->List()->Row(0)->text(1));
    EXPECT_EQ("Sales team", view->Groups().front().description);

    // Two rows selected: no sheet opens.
    LoadStandard();
    view->List()->SelectRows({0, 1});
    const int opened = script.Opened();
    view->OnModify();
    EXPECT_EQ(opened, script.Opened());
}

TEST_F(GroupViewTest, DeleteGoesFromTheLastRowAndReportsEachFailure) {
    Load(Groups({{"a1", "b.com", "", ""}, {"a2", "b.com", "", ""}, {"a3", "b.com", "", ""}}));
    view->DomainBox()->setCurrentIndex(1);
    ASSERT_EQ(3, view->List()->RowCount());
    transport.Expect("1051111", CScriptedTransport::Reply("success"));
    transport.Expect("1051111", CScriptedTransport::Reply("failure"));
    transport.Expect("1051111", CScriptedTransport::Reply("success"));
    KitClickRow(view->List(), 0);
    KitClickRow(view->List(), 1, true);
    KitClickRow(view->List(), 2, true);
    view->Button(1067)->click();
    EXPECT_EQ((QStringList{KitString(61402), KitString(61343)}), messages.Texts());
    std::vector<Fields> sent;
    for (const std::string& request : transport.Requests())
        if (KitRequestCommand(request) == "1051111")
            sent.push_back(KitRequestFields(request));
    EXPECT_EQ((std::vector<Fields>{{{"name", "a3"}, {"domain", "b.com"}},
                                   {{"name", "a2"}, {"domain", "b.com"}},
                                   {{"name", "a1"}, {"domain", "b.com"}}}),
              sent);
    ASSERT_EQ(1, view->List()->RowCount());
    EXPECT_EQ("a2", view->List()->Row(0)->text(0));
    EXPECT_EQ(1u, view->Groups().size());
    EXPECT_FALSE(view->Button(1067)->isEnabled());

    // Cancelled at the question: nothing sent, the buttons off.
    KitClickRow(view->List(), 0);
    messages.answers = {QMessageBox::Cancel};
    const int sentBefore = transport.Count("1051111");
    view->Button(1067)->click();
    EXPECT_EQ(sentBefore, transport.Count("1051111"));
    EXPECT_FALSE(view->Button(1066)->isEnabled());
    EXPECT_FALSE(view->Button(1067)->isEnabled());
}

TEST_F(GroupViewTest, SelectUserListsTheAccountsNotYetChosenWithinTheRange) {
    struct Case {
        int userType;
        QStringList range;
        QStringList rows; // name@domain
    } cases[] = {
        {0, {}, {"bob@main.test", "carol@b.com", "dave@c.com"}},
        {1, {"B.com"}, {"carol@b.com"}},
    };
    for (const Case& c : cases) {
        connection.userType = c.userType;
        connection.adminRange = c.range;
        transport.Expect("1041015", Accounts(kAccounts));
        CGroupSelectUserDlg dialog(&connection);
        UserItem alice;
        alice.name = "alice";
        alice.domain = "main.test"; // the account listed with an empty domain
        dialog.chosen = {alice};
        script.Then([&](CKitDialog& d) {
            QStringList rows;
            for (int i = 0; i < dialog.List()->RowCount(); ++i)
                rows << dialog.List()->Row(i)->text(0) + "@" + dialog.List()->Row(i)->text(1);
            EXPECT_EQ(c.rows, rows);
            if (c.userType == 0)
                KitScreenshot(&d, "groups_select_user");
            QList<int> all;
            for (int i = 0; i < dialog.List()->RowCount(); ++i)
                all << i;
            dialog.List()->SelectRows(all);
            return PressButton(d, 1);
        });
        ASSERT_EQ(QDialog::Accepted, KitExec(dialog));
        EXPECT_EQ(static_cast<size_t>(c.rows.size()), dialog.result.size());
    }
    // An account of the primary domain comes back with the domain filled in; a failed list
    // gives an empty dialog and an empty result.
    connection.userType = 0;
    transport.Expect("1041015", Accounts({{"zed", "", "Zed", ""}}));
    CGroupSelectUserDlg one(&connection);
    script.Then([&](CKitDialog& d) {
        one.List()->SelectRows({0});
        return PressButton(d, 1);
    });
    KitExec(one);
    ASSERT_EQ(1u, one.result.size());
    EXPECT_EQ("main.test", one.result.front().domain);
    transport.Expect("1041015", CScriptedTransport::Reply("failure"));
    CGroupSelectUserDlg none(&connection);
    script.Then([&](CKitDialog& d) { return PressButton(d, 1); });
    EXPECT_EQ(QDialog::Accepted, KitExec(none));
    EXPECT_EQ(0, none.List()->RowCount());
    EXPECT_TRUE(none.result.empty());
    EXPECT_TRUE(messages.boxes.empty());
}

// The Member page on its own sheet, shown.
class GroupMemberPageTest : public GroupViewTest {
  protected:
    void Open(std::function<void(CGroupSheet&, CGroupAddressPage&)> steps, GroupEntries given = {}) {
        CGroupSheet sheet(KitString(61280), &connection);
        sheet.SetMode(CKitSheet::Tabbed);
        sheet.general->name = "sales";
        sheet.member->entries = std::move(given);
        sheet.member->showGiven = true;
        script.Then([&](CKitDialog&) {
            sheet.SetActivePage(1);
            steps(sheet, *sheet.member);
            return QDialog::Rejected;
        });
        KitExec(sheet);
        entries = sheet.member->entries;
    }
    static UserItem Entry(const std::string& name, const std::string& domain,
                          const std::string& fullname = {}) {
        UserItem item;
        item.name = name;
        item.domain = domain;
        item.fullname = fullname;
        return item;
    }
    QString Write(const QString& name, const QByteArray& bytes) {
        return WriteGroupTestFile(dir, name, bytes);
    }
    // Imports the file with the characters given (0: the default button).
    void Import(CGroupAddressPage& page, const QString& path, int commentId = 0,
                const QString& otherComment = {}, int separatorId = 0, const QString& otherSeparator = {}) {
        script.Then([=](CKitDialog& dialog) {
            KitType(&dialog, 1266, path);
            if (commentId)
                KitSetChecked(&dialog, commentId, true);
            KitType(&dialog, 1281, otherComment);
            if (separatorId)
                KitSetChecked(&dialog, separatorId, true);
            KitType(&dialog, 1282, otherSeparator);
            return PressButton(dialog, 1);
        });
        page.OnImport();
    }
    QStringList Addresses() const {
        QStringList list;
        for (const UserItem& e : entries)
            list << QString::fromStdString(e.name + "@" + e.domain);
        return list;
    }

    QTemporaryDir dir;
    CScriptedFileDialogs files;
    GroupEntries entries;
};

TEST_F(GroupMemberPageTest, ExternalAddressesAndDeletionOfTheSelectedEntries) {
    Open(
        [&](CGroupSheet&, CGroupAddressPage& page) {
            auto* edit = KitControl<QLineEdit>(&page, 1418);
            auto* add = KitControl<QPushButton>(&page, 1417);
            add->click(); // empty: nothing
            KitType(&page, 1418, "not an address");
            add->click();
            EXPECT_EQ((QStringList{KitString(61465)}), messages.Texts());
            KitType(&page, 1418, "Zoe@Z.ORG");
            add->click();
            EXPECT_EQ("zoe@z.org", edit->text()); // the edit keeps its text
            KitType(&page, 1418, "amy@main.test");
            add->click(); // the same address as the given "amy" of the primary domain
            EXPECT_EQ(4, page.List()->RowCount());
            // Sorted by the domain column, the selected rows still name their entries.
            page.List()->SortBy(1, true);
            const int zoe = page.List()->FindRow("zoe"), kim = page.List()->FindRow("kim");
            QApplication::processEvents(); // the re-sorted rows laid out before the clicks
            KitClickRow(page.List(), zoe);
            KitClickRow(page.List(), kim, true);
            EXPECT_TRUE(KitControl<QPushButton>(&page, 1070)->isEnabled());
            KitControl<QPushButton>(&page, 1070)->click();
            EXPECT_EQ(2, page.List()->RowCount());
        },
        {Entry("amy", "", "Amy"), Entry("kim", "b.com"), Entry("lee", "c.org")});
    EXPECT_EQ((QStringList{"amy@", "lee@c.org"}), Addresses());
}

TEST_F(GroupMemberPageTest, ExportWritesTheMemberFileAndImportReadsItBackUnchanged) {
    const QString path = dir.filePath("members.csv");
    files.files = {path};
    Open(
        [&](CGroupSheet&, CGroupAddressPage& page) {
            page.OnExport();
            EXPECT_EQ("export-sales.csv", files.proposed);
            EXPECT_EQ((QStringList{KitString(61686)}), messages.Texts());
            EXPECT_EQ(QMessageBox::Information, messages.boxes.back().icon);
            Import(page, path);
            EXPECT_EQ(2, page.List()->RowCount()); // every address already there
        },
        {Entry("amy", ""), Entry("kim", "b.com")});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("amy@main.test\r\nkim@b.com\r\n"), file.readAll());
    EXPECT_EQ(2u, entries.size());
}

TEST_F(GroupMemberPageTest, AFailedExportLeavesNoFileAndSaysSo) {
    const QString path = dir.filePath("missing-folder/members.csv");
    files.files = {path};
    Open([&](CGroupSheet&, CGroupAddressPage& page) { page.OnExport(); }, {Entry("amy", "")});
    ASSERT_EQ(1u, messages.boxes.size());
    EXPECT_TRUE(messages.Last().contains(KitString(61687))) << messages.Last().toStdString();
    EXPECT_TRUE(messages.Last().contains(path)) << messages.Last().toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(GroupMemberPageTest, ImportSkipsAByteOrderMarkCommentsAndBadLines) {
    const QString bom = Write("bom.csv", "\xEF\xBB\xBF"
                                         "first@a.com\r\n# comment,x@a.com\r\n"
                                         "Name,second@b.com\r\n, blank@c.com\r\nnot-an-address\r\n"
                                         "\"Doe, J\",third@c.com\r\nfirst@a.com\r\n");
    const QString other = Write("other.txt", "!x@y.org\nname:fourth@d.org\n");
    Open([&](CGroupSheet&, CGroupAddressPage& page) {
        Import(page, bom);
        Import(page, other, 1268, {}, 1280, ":");
        Import(page, dir.filePath("absent.csv"));
        KitScreenshot(page.Sheet(), "groups_member_imported");
    });
    EXPECT_EQ((QStringList{"first@a.com", "second@b.com", "third@c.com", "fourth@d.org"}), Addresses());
    EXPECT_EQ((QStringList{KitString(KitText::FileOpenFailed, dir.filePath("absent.csv"))}),
              messages.Texts());
}

TEST_F(GroupMemberPageTest, TheImportDialogChecksItsFields) {
    struct Case {
        QString file;
        int commentId, separatorId;
        QString message;
    } cases[] = {
        {"", 0, 0, KitString(61689)},
        {"f.csv", 1276, 0, KitString(61690)},
        {"f.csv", 0, 1280, KitString(61691)},
        {QString(129, QLatin1Char('p')), 0, 0, KitString(KitText::TooLong, "128")},
    };
    for (const Case& c : cases) {
        messages.Clear();
        CImportGroupMemberDlg dialog;
        script.Then([&](CKitDialog& d) {
            KitType(&d, 1266, c.file);
            if (c.commentId)
                KitSetChecked(&d, c.commentId, true);
            if (c.separatorId)
                KitSetChecked(&d, c.separatorId, true);
            EXPECT_EQ(-1, PressButton(d, 1)); // stays open
            return QDialog::Rejected;
        });
        KitExec(dialog);
        EXPECT_EQ((QStringList{c.message}), messages.Texts());
    }
    // Browse puts the chosen path into the edit.
    files.files = {"/tmp/chosen.csv"};
    CImportGroupMemberDlg dialog;
    script.Then([&](CKitDialog& d) {
        KitControl<QPushButton>(&d, 1126)->click();
        EXPECT_EQ("/tmp/chosen.csv", KitControl<QLineEdit>(&d, 1266)->text());
        KitSetChecked(&d, 1270, true);
        KitSetChecked(&d, 1279, true);
        KitScreenshot(&d, "groups_import_dialog");
        return PressButton(d, 1);
    });
    ASSERT_EQ(QDialog::Accepted, KitExec(dialog));
    EXPECT_EQ(QLatin1Char(';'), dialog.comment);
    EXPECT_EQ(QLatin1Char('^'), dialog.separator);
}

} // namespace
