// The public mailbox view and its sheet offscreen against the scripted transport: the rows of
// canned replies, the requests element by element, the messages of each result.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

#include "../qtenvironment.h"
#include "admin/domains/pubmboxsheet.h"
#include "admin/domains/pubmboxview.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Box {
    std::string name;
    std::string maxcount, maxsize;
    std::string readlist, writelist, allowlist;
};

std::string Item(const Box& box) {
    return "<item><name>" + box.name + "</name><maxcount>" + box.maxcount + "</maxcount><maxsize>" +
           box.maxsize + "</maxsize><readlist>" + box.readlist + "</readlist><writelist>" + box.writelist +
           "</writelist><allowlist>" + box.allowlist + "</allowlist></item>";
}

std::string MailboxList(const std::vector<Box>& boxes) {
    std::string body = "<pubmailbox>";
    for (const Box& box : boxes)
        body += Item(box);
    return CScriptedTransport::Reply("success", body + "</pubmailbox>");
}

std::string UserList() {
    return CScriptedTransport::Reply(
        "success",
        "<user><item><name>bob</name><domain></domain><fullname>Bob B</fullname></item>"
        "<item><name>carl</name><domain>other.test</domain><organizationunit>Sales</organizationunit>"
        "</item><item><name>dora</name><domain>a.com</domain></item></user>");
}

// The elements of the request's item.
Fields ItemFields(const std::string& request) {
    return KitRequestFields(KitRequestField(request, "item"));
}

class PubMailboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterPubMailboxView();
        connection.mainDomain = "main.test";
    }
    // The view refreshed with these mailboxes.
    void Show(CPubMailboxView& view, const std::vector<Box>& boxes) {
        transport.Expect("13015", MailboxList(boxes));
        view.Refresh();
    }

    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
};

TEST_F(PubMailboxTest, RowsShowDecodedNamesAndLimitsAndKeepTheStoredName) {
    CPubMailboxView view(&connection);
    Show(view, {{"@&AMk-quipe", "0", "0"},
                {"big", "25", "1048576"},
                {"half", "3", "1536"},
                {"small", "1", "1023"},
                {"", "1", "1"},
                {"a&-b", "-1", "2047"}});
    EXPECT_TRUE(messages.boxes.empty());
    const QList<QStringList> expected = {{"@Équipe", "Unlimited", "Unlimited"},
                                         {"a&b", "2.00 KB", "-1"},
                                         {"big", "1.00 MB", "25"},
                                         {"half", "1.50 KB", "3"},
                                         {"small", "1023 B", "1"}};
    EXPECT_EQ(expected, view.List()->Rows());
    EXPECT_EQ("@&AMk-quipe", view.List()->Row(0)->data(0, ::Qt::UserRole).toString());
    EXPECT_EQ("a&-b", view.List()->Row(1)->data(0, ::Qt::UserRole).toString());
    EXPECT_EQ(5u, view.Mailboxes().size());
    EXPECT_FALSE(view.Button(1371)->isEnabled());
    view.resize(560, 260);
    view.show();
    KitClickRow(view.List(), 2);
    EXPECT_TRUE(view.Button(1371)->isEnabled());
    EXPECT_TRUE(view.Button(1372)->isEnabled());
    KitClickRow(view.List(), 3, true);
    EXPECT_FALSE(view.Button(1371)->isEnabled());
    EXPECT_TRUE(view.Button(1372)->isEnabled());
    KitScreenshot(&view, "pubmbox_list");

    // A reply without a result lists as well; one without the list element lists nothing.
    transport.Expect("13015", "<protocol><pubmailbox>" + Item({"x", "0", "0"}) + "</pubmailbox></protocol>");
    view.Refresh();
    EXPECT_EQ(1, view.List()->RowCount());
    transport.Expect("13015", CScriptedTransport::Reply("success"));
    view.Refresh();
    EXPECT_EQ(0, view.List()->RowCount());
    EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(PubMailboxTest, ADomainAdministratorSeesOnlyMailboxesWhoseListsAreInHisRange) {
    connection.userType = 1;
    connection.adminRange = {"A.COM"};
    CPubMailboxView view(&connection);
    Show(view, {{"none", "0", "0"},
                {"ours", "0", "0", "x@a.com", "", "@a.com"},
                {"mixed", "0", "0", "y@b.com", "", "x@a.com"},
                {"primary", "0", "0", "bob"},
                {"partly", "0", "0", "y@b.com;x@a.com"}});
    EXPECT_EQ((QList<QStringList>{{"ours", "Unlimited", "Unlimited"}, {"partly", "Unlimited", "Unlimited"}}),
              view.List()->Rows());
    connection.adminRange = {"main.test"};
    Show(view, {{"primary", "0", "0", "bob"}});
    EXPECT_EQ(1, view.List()->RowCount());
}

TEST_F(PubMailboxTest, AddRunsTheWizardAndSendsTheEncodedNameLimitsAndRights) {
    CPubMailboxView view(&connection);
    Show(view, {});
    transport.Expect("1041015", UserList());
    script.Then([&](CKitDialog& dialog) {
        auto& sheet = static_cast<CPubMailboxSheet&>(dialog);
        EXPECT_EQ(CKitSheet::Wizard, sheet.GetMode());
        QWidget* page1 = sheet.Page(0);
        KitType(page1, 1381, "Équipe/x"); // the slash is swallowed as typed
        KitType(page1, 1379, "2");
        KitType(page1, 1380, "10");
        KitScreenshot(&dialog, "pubmbox_add_parameters");
        PressButton(dialog, 12324);
        EXPECT_EQ(1, sheet.CurrentPage());
        QWidget* page2 = sheet.Page(1);
        KitType(page2, 1375, "BOB");    // lower case as typed
        PressButton(dialog, 1377);      // Read only
        KitType(page2, 1375, "nobody"); // no such account: nothing added, text kept
        PressButton(dialog, 2073);
        EXPECT_EQ("nobody", KitControl<QLineEdit>(page2, 1375)->text());
        KitType(page2, 1375, "@other.test");
        PressButton(dialog, 2073); // Read/Write/Delete
        KitScreenshot(&dialog, "pubmbox_add_permissions");
        return PressButton(dialog, 12325);
    });
    transport.Expect("13010", CScriptedTransport::Reply("success"));
    view.OnAdd();
    EXPECT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const Fields expected = {{"name", "@&AMk-quipex"}, {"maxcount", "10"}, {"maxsize", "2097152"},
                             {"readlist", "bob"},      {"writelist", ""},  {"allowlist", "@other.test"}};
    EXPECT_EQ(expected, ItemFields(transport.LastRequest("13010")));
    EXPECT_EQ(2, transport.Count("13015")); // reloaded after the add

    // Finishing on the first page adds the mailbox with no rights.
    script.Then([](CKitDialog& dialog) {
        auto& sheet = static_cast<CPubMailboxSheet&>(dialog);
        KitType(sheet.Page(0), 1381, "plain");
        return PressButton(dialog, 12325);
    });
    view.OnAdd();
    const Fields plain = {{"name", "@plain"}, {"maxcount", "0"}, {"maxsize", "0"},
                          {"readlist", ""},   {"writelist", ""}, {"allowlist", ""}};
    EXPECT_EQ(plain, ItemFields(transport.LastRequest("13010")));
}

TEST_F(PubMailboxTest, ModifyKeepsUntouchedSizesAndTheRightsOfAVisitedPermissionsPage) {
    CPubMailboxView view(&connection);
    struct Case {
        std::string maxsize;
        QString shown;
        int unit;
    };
    const Case cases[] = {{"1536", "1536", 2},
                          {"1023", "1023", 2},
                          {"1572864", "1536", 1},
                          {"0", "0", 0},
                          {"2147483647", "2147483647", 2}};
    for (const Case& c : cases) {
        Show(view, {{"@&AMk-quipe", "7", c.maxsize, "bob;carl@other.test;@third.test", "*@MAIN.test",
                     "Dora@Main.Test"}});
        view.List()->SelectRows({0});
        transport.Expect("1041015", UserList());
        script.Then([&](CKitDialog& dialog) {
            auto& sheet = static_cast<CPubMailboxSheet&>(dialog);
            EXPECT_EQ(CKitSheet::Tabbed, sheet.GetMode());
            EXPECT_EQ("@Équipe", dialog.windowTitle());
            auto* name = KitControl<QLineEdit>(sheet.Page(0), 1381);
            EXPECT_EQ("@Équipe", name->text());
            EXPECT_TRUE(name->isReadOnly());
            EXPECT_EQ(c.shown, KitControl<QLineEdit>(sheet.Page(0), 1379)->text());
            EXPECT_EQ(c.unit, KitControl<QComboBox>(sheet.Page(0), 1153)->currentIndex());
            sheet.SetActivePage(1);
            auto* read = KitControl<QListWidget>(sheet.Page(1), 1376);
            EXPECT_EQ(3, read->count());
            EXPECT_EQ("bob@main.test", read->item(0)->text());
            if (c.maxsize == "1536")
                KitScreenshot(&dialog, "pubmbox_modify_permissions");
            sheet.SetActivePage(0); // OK on the first page still takes the rights
            return PressButton(dialog, 1);
        });
        transport.Expect("13012", CScriptedTransport::Reply("success"));
        view.OnModify();
        const Fields expected = {
            {"name", "@&AMk-quipe"},      {"maxcount", "7"},
            {"maxsize", c.maxsize},       {"readlist", "bob;carl@other.test;@third.test"},
            {"writelist", "*@MAIN.test"}, {"allowlist", "Dora"}};
        EXPECT_EQ(expected, ItemFields(transport.LastRequest("13012"))) << c.maxsize;
    }
    EXPECT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
}

TEST_F(PubMailboxTest, AccountsMoveBetweenListsAndAreCheckedAgainstTheServersAccounts) {
    CFakeConnection domainAdmin;
    domainAdmin.mainDomain = "main.test";
    domainAdmin.userType = 1;
    domainAdmin.adminRange = {"a.com"};
    transport.Expect("1041015", UserList());
    CPubMailboxSheet sheet("x", &domainAdmin);
    PublicMailboxItem item;
    item.name = "x";
    item.readlist = "bob";
    sheet.SetData(item, false);
    sheet.EnsureInitialised();
    sheet.show();
    sheet.SetActivePage(1);
    CPubMailboxPage2* page = sheet.Page2();
    // A domain administrator lists his domains' accounts, but typed accounts of others count.
    auto* accounts = KitControl<CKitReportList>(page, 1060);
    ASSERT_EQ(1, accounts->RowCount());
    EXPECT_EQ((QStringList{"dora", "a.com", "", ""}), accounts->Rows().front());
    struct Check {
        QString typed;
        bool accepted;
    };
    const Check checks[] = {{"bob", true},
                            {"BOB@main.test", true},
                            {"carl", false},
                            {"carl@OTHER.test", true},
                            {"@other.test", true},
                            {"@main.test", true},
                            {"@", false},
                            {"@nowhere.test", false},
                            {"dora@main.test", false}};
    for (const Check& check : checks)
        EXPECT_EQ(check.accepted, page->CheckAccount(check.typed)) << check.typed.toStdString();

    KitType(page, 1375, "bob");
    PressButton(sheet, 2071); // Read/Write takes bob from Read only
    EXPECT_EQ(0, page->RightList(0)->count());
    ASSERT_EQ(1, page->RightList(1)->count());
    EXPECT_EQ("bob@main.test", page->RightList(1)->item(0)->text());
    KitClickRow(accounts, 0);
    PressButton(sheet, 2073); // the selected row, nothing typed
    EXPECT_EQ("dora@a.com", page->RightList(2)->item(0)->text());
    page->RightList(1)->item(0)->setSelected(true);
    PressButton(sheet, 2072);
    EXPECT_EQ(0, page->RightList(1)->count());
    PublicMailboxItem out;
    sheet.GetData(out);
    EXPECT_EQ("", out.readlist);
    EXPECT_EQ("", out.writelist);
    EXPECT_EQ("dora@a.com", out.allowlist);
}

TEST_F(PubMailboxTest, NumbersThatFailTheirCheckKeepThePageOpen) {
    CPubMailboxView view(&connection);
    Show(view, {});
    struct Case {
        QString name, size, count;
        int unit;
        QString message;
    };
    const Case cases[] = {
        {"box", "2048", "0", 0, KitString(90400)},
        {"box", "2097152", "0", 1, KitString(90400)},
        {"box", "2147483648", "0", 2, KitString(90400)},
        {"box", "", "0", 0, KitString(KitText::NeedInteger)},
        {"box", "1", "", 0, KitString(KitText::NeedInteger)},
        {"", "1", "1", 0, KitString(62791)},
    };
    for (const Case& c : cases) {
        messages.Clear();
        script.Then([&](CKitDialog& dialog) {
            auto& sheet = static_cast<CPubMailboxSheet&>(dialog);
            KitType(sheet.Page(0), 1381, c.name);
            KitSelect(sheet.Page(0), 1153, c.unit);
            KitType(sheet.Page(0), 1379, c.size);
            KitType(sheet.Page(0), 1380, c.count);
            EXPECT_EQ(-1, PressButton(dialog, 12324)); // Next refused
            EXPECT_EQ(0, sheet.CurrentPage());
            return PressButton(dialog, 12325); // and Finish too
        });
        view.OnAdd();
        EXPECT_EQ((QStringList{c.message, c.message}), messages.Texts()) << c.size.toStdString();
        EXPECT_EQ(0, transport.Count("13010"));
    }
    // Stored values the protocol's fields cannot carry are refused, not sent back changed.
    for (const auto& [count, size, message] : std::vector<std::tuple<std::string, std::string, QString>>{
             {"1", "3000000000", KitString(90400)},
             {"5000000000", "1", KitString(KitText::IntegerRange, "0", "2147483647")}}) {
        Show(view, {{"big", count, size}});
        view.List()->SelectRows({0});
        messages.Clear();
        script.Then([](CKitDialog& dialog) { return PressButton(dialog, 1); });
        view.OnModify();
        EXPECT_EQ((QStringList{message}), messages.Texts()) << size;
        EXPECT_EQ(0, transport.Count("13012"));
    }
    // 2047 MB is the largest size taken.
    script.Then([](CKitDialog& dialog) {
        auto& sheet = static_cast<CPubMailboxSheet&>(dialog);
        KitType(sheet.Page(0), 1381, "box");
        KitType(sheet.Page(0), 1379, "2047");
        return PressButton(dialog, 12325);
    });
    view.OnAdd();
    EXPECT_EQ("2146435072",
              KitRequestField(KitRequestField(transport.LastRequest("13010"), "item"), "maxsize"));
}

TEST_F(PubMailboxTest, ResultsShowTheirMessagesAndRefreshAsEachOperationDoes) {
    CPubMailboxView view(&connection);
    const std::vector<Box> boxes = {{"one", "0", "0"}, {"tw&AMk-", "0", "0"}, {"three", "0", "0"}};
    struct Case {
        std::string reply;
        QString message;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {{CScriptedTransport::Reply("91"), KitString(62769), QMessageBox::Warning},
                          {CScriptedTransport::Reply("93"), KitString(62771), QMessageBox::Warning},
                          {CScriptedTransport::Reply("disk full"), "disk full", QMessageBox::Critical},
                          {"", KitString(KitText::NoResponse), QMessageBox::Critical}};
    for (const Case& c : cases) {
        Show(view, boxes);
        messages.Clear();
        transport.Clear();
        script.Then([](CKitDialog& dialog) {
            KitType(static_cast<CKitSheet&>(dialog).Page(0), 1381, "n");
            return PressButton(dialog, 12325);
        });
        transport.Expect("13010", c.reply);
        view.OnAdd();
        ASSERT_EQ(1u, messages.boxes.size());
        EXPECT_EQ(c.message, messages.boxes[0].text);
        EXPECT_EQ(c.icon, messages.boxes[0].icon);
        EXPECT_EQ(0, transport.Count("13015")); // a failed add leaves the list
        EXPECT_EQ(3, view.List()->RowCount());
    }

    // A failed modify shows its message and still reloads; no reply does not.
    for (const auto& [reply, reloads] :
         std::vector<std::pair<std::string, int>>{{CScriptedTransport::Reply("92"), 1}, {"", 0}}) {
        Show(view, boxes);
        transport.Clear();
        messages.Clear();
        view.List()->SelectRows({view.List()->FindRow("three")});
        script.Then([](CKitDialog& dialog) { return PressButton(dialog, 1); });
        transport.Expect("13012", reply);
        view.OnModify();
        EXPECT_EQ(reloads, transport.Count("13015"));
        EXPECT_EQ(reloads ? KitString(62770) : KitString(KitText::NoResponse), messages.Last());
    }

    // Two rows deleted: one request naming both by their stored names, after the question.
    Show(view, boxes);
    transport.Clear();
    messages.Clear();
    view.List()->SelectRows({view.List()->FindRow("tw\u00e9"), view.List()->FindRow("one")});
    transport.Expect("13011", CScriptedTransport::Reply("95"));
    view.OnDelete();
    EXPECT_EQ((Fields{{"name", "one"}, {"name", "tw&AMk-"}}),
              KitRequestFields(transport.LastRequest("13011")));
    EXPECT_EQ((QStringList{KitString(62774), KitString(62773)}), messages.Texts());
    EXPECT_EQ(QMessageBox::Question, messages.boxes[0].icon);
    EXPECT_EQ(1, transport.Count("13015"));
    // Cancel at the question sends nothing.
    Show(view, boxes);
    messages.answers = {QMessageBox::Cancel};
    view.List()->SelectRows({0});
    view.OnDelete();
    EXPECT_EQ(1, transport.Count("13011"));

    // A failed list shows the server's text and leaves the list empty.
    messages.Clear();
    transport.Expect("13015", CScriptedTransport::Reply("You don't login"));
    view.Refresh();
    EXPECT_EQ((QStringList{"You don't login"}), messages.Texts());
    EXPECT_EQ(0, view.List()->RowCount());
}

} // namespace
