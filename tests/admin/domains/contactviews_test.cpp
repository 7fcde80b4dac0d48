// The public contact view and its sheet offscreen against the scripted transport: the rows of
// each domain box entry, the request markup, the result messages, the sheet's address list.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTextEdit>

#include "../qtenvironment.h"
#include "admin/client/adminrequest.h"
#include "admin/domains/contactsheet.h"
#include "admin/domains/contactview.h"
#include "admin/domains/domainviews.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string Item(const std::vector<std::pair<std::string, std::vector<std::string>>>& fields) {
    std::string item = "<item>";
    for (const auto& [name, values] : fields) {
        item += "<" + name + ">";
        for (const std::string& v : values)
            item += "<item>" + v + "</item>";
        item += "</" + name + ">";
    }
    return item + "</item>";
}

std::string Book() {
    return CScriptedTransport::Reply(
        "success",
        "<account>" +
            Item({{"cn", {"zed"}},
                  {"sn", {"Zed Z"}},
                  {"mail", {"z1@x.org", "z2@x.org", "z3@x.org"}},
                  {"telephonenumber", {"555"}},
                  {"uid", {"@zed"}}}) +
            Item({{"sn", {"no name"}}}) + "</account><sysaccount>" +
            Item(
                {{"cn", {"alice"}}, {"sn", {"Alice A"}}, {"mail", {"alice@main.test"}}, {"uid", {"alice"}}}) +
            Item({{"cn", {"carol"}},
                  {"sn", {"Carol C"}},
                  {"mail", {"carol@b.com"}},
                  {"uid", {"carol@b.com"}}}) +
            Item({{"cn", {"gone"}},
                  {"sn", {"Gone G"}},
                  {"mail", {"gone@old.test"}},
                  {"uid", {"gone@old.test"}}}) +
            Item({{"cn", {"bare"}}, {"mail", {"bare"}}, {"uid", {"bare@b.com"}}}) +
            "</sysaccount><wabmark>17</wabmark>");
}

std::string Domains() {
    return CScriptedTransport::Reply("success",
                                     "<domain><item><domain>b.com</domain><type>0</type></item>"
                                     "<item><domain>main.test</domain><type>1</type></item></domain>");
}

class ContactViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterDomainViews(); }
    void SetUp() override {
        view = std::make_unique<CContactView>(&connection);
        view->resize(700, 320);
        view->show();
    }
    void Load() {
        transport.Expect("12915", Book());
        transport.Expect("1031015", Domains());
        view->Refresh();
        ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    }
    QStringList Names() {
        QStringList names;
        for (const QStringList& row : view->List()->Rows())
            names << row[0];
        return names;
    }

    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
    std::unique_ptr<CContactView> view;
};

TEST_F(ContactViewTest, EachDomainEntryListsItsKindOfEntries) {
    Load();
    QStringList entries;
    for (int i = 0; i < view->DomainBox()->count(); ++i)
        entries << view->DomainBox()->itemText(i);
    EXPECT_EQ((QStringList{"#Outside Contact", "*main.test", "b.com"}), entries);
    // Outside: the contact, and the account of a domain the server no longer has.
    ASSERT_EQ((QStringList{"gone", "zed"}), Names());
    EXPECT_EQ((QStringList{"gone", "Gone G", "", "gone@old.test", "Outside"}), view->List()->Rows()[0]);
    EXPECT_EQ((QStringList{"zed", "", "555", "z1@x.org;z2@x.org;z3@x.org", "Outside"}),
              view->List()->Rows()[1]);
    KitScreenshot(view.get(), "contacts_list");
    KitSelect(view.get(), 1470, 1);
    EXPECT_EQ((QStringList{"alice"}), Names());
    EXPECT_EQ("Inside", view->List()->Rows()[0][4]);
    KitSelect(view.get(), 1470, 2);
    EXPECT_EQ((QStringList{"carol"}), Names());
}

TEST_F(ContactViewTest, ResultCodesShowTheirMessages) {
    struct Case {
        std::string reply;
        QString message;
        QMessageBox::Icon icon;
    } cases[] = {
        {CScriptedTransport::Reply("80"), KitString(62758), QMessageBox::Information},
        {CScriptedTransport::Reply("81"), KitString(62758), QMessageBox::Information},
        {CScriptedTransport::Reply("85"), KitString(62764), QMessageBox::Information},
        {CScriptedTransport::Reply("No directory here"), "No directory here", QMessageBox::Critical},
        {"", KitString(61451), QMessageBox::Critical},
    };
    for (const Case& c : cases) {
        messages.Clear();
        transport.Expect("12915", c.reply);
        view->Refresh();
        EXPECT_EQ(0, view->List()->RowCount());
        ASSERT_EQ(1u, messages.boxes.size()) << c.reply;
        EXPECT_EQ(c.message, messages.Last());
        EXPECT_EQ(c.icon, messages.boxes.back().icon);
    }
}

TEST_F(ContactViewTest, AddSendsTheMarkupAndListsTheContactWithoutARequest) {
    Load();
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CContactSheet&>(d);
        CKitPage* general = sheet.Page(0);
        KitType(general, 1138, "  Ann-Marie <Lee>  ");
        auto* add = KitControl<QPushButton>(general, 2069);
        for (const char* address : {"ann@x.org", "lee@y.org"}) {
            KitType(general, 1055, address);
            add->click();
        }
        sheet.Next();
        KitType(sheet.Page(1), 1362, "111");
        auto* street = KitControl<QTextEdit>(sheet.Page(1), 1363);
        street->setPlainText("1 Road\nTown");
        sheet.Next();
        KitType(sheet.Page(2), 1362, "222 & 3");
        KitScreenshot(&d, "contacts_sheet_business");
        sheet.Finish();
        return d.result();
    });
    transport.Expect("12910", CScriptedTransport::Reply("success"));
    view->OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const std::string request = transport.LastRequest("12910");
    const std::string expected = CAdminRequest(129, 10)
                                     .Open("account")
                                     .Open("item")
                                     .Open("cn")
                                     .Text("item", "AnnMarie Lee")
                                     .Close()
                                     .Open("type")
                                     .Text("item", "1")
                                     .Close()
                                     .Open("sn")
                                     .Text("item", "AnnMarie Lee")
                                     .Close()
                                     .Open("mail")
                                     .Text("item", "ann@x.org")
                                     .Text("item", "lee@y.org")
                                     .Close()
                                     .Open("homephone")
                                     .Text("item", "111")
                                     .Close()
                                     .Open("homepostaladdress")
                                     .Text("item", "1 Road\nTown")
                                     .Close()
                                     .Open("telephonenumber")
                                     .Text("item", "222 & 3")
                                     .Close()
                                     .Bare();
    EXPECT_EQ(expected, request);
    EXPECT_EQ(0, transport.Count("12915") - 1); // no list request after the add
    EXPECT_EQ(3, view->List()->RowCount());
    EXPECT_GE(view->List()->FindRow("AnnMarie Lee"), 0);
}

TEST_F(ContactViewTest, ModifyKeepsTheUidAndAnAccountSendsNothing) {
    Load();
    KitClickRow(view->List(), view->List()->FindRow("zed"));
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CContactSheet&>(d);
        EXPECT_TRUE(KitControl<QLineEdit>(sheet.Page(0), 1138)->isReadOnly());
        EXPECT_FALSE(KitControl<QWidget>(sheet.Page(0), 1410)->isVisible());
        auto* list = KitControl<QListWidget>(sheet.Page(0), 1360);
        EXPECT_EQ(3, list->count());
        list->setCurrentRow(1);
        KitControl<QPushButton>(sheet.Page(0), 1409)->click(); // down: now last, still selected
        EXPECT_EQ("z2@x.org", list->item(2)->text());
        EXPECT_EQ(2, list->currentRow());
        return PressButton(d, 1);
    });
    transport.Expect("12912", CScriptedTransport::Reply("success"));
    transport.Expect("12915", Book());
    view->OnModify();
    const std::string request = transport.LastRequest("12912");
    EXPECT_NE(std::string::npos,
              request.find("<mail><item>z1@x.org</item><item>z3@x.org</item><item>z2@x.org</item></mail>"))
        << request;
    EXPECT_NE(std::string::npos, request.find("<uid><item>@zed</item></uid>")) << request;

    KitSelect(view.get(), 1470, 1);
    KitClickRow(view->List(), 0);
    const int before = static_cast<int>(transport.Requests().size());
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CContactSheet&>(d);
        EXPECT_TRUE(KitControl<QWidget>(sheet.Page(0), 1410)->isVisibleTo(sheet.Page(0)));
        EXPECT_FALSE(KitControl<QListWidget>(sheet.Page(0), 1360)->isEnabled());
        sheet.SetActivePage(1);
        EXPECT_TRUE(KitControl<QLineEdit>(sheet.Page(1), 1362)->isReadOnly());
        KitScreenshot(&d, "contacts_sheet_account");
        return PressButton(d, 1);
    });
    view->OnModify();
    EXPECT_EQ(before, static_cast<int>(transport.Requests().size()));
}

TEST_F(ContactViewTest, DeleteSendsNamesAndAccountUidsThenRefreshes) {
    Load();
    view->List()->SelectRows({0, 1}); // gone (account), zed (contact)
    transport.Expect("12911", CScriptedTransport::Reply("84"));
    view->OnDelete();
    EXPECT_EQ((Fields{{"cn", "zed"}, {"sys", "<item>gone@old.test</item>"}}),
              KitRequestFields(transport.LastRequest("12911")));
    EXPECT_EQ((QStringList{KitString(61402), KitString(62760)}), messages.Texts());
    EXPECT_EQ(2, transport.Count("12915")); // refreshed after the failure too
}

TEST(ContactMarkup, OnlyANameGivesCnAndTypeAndNoNameGivesNothing) {
    ContactItem contact;
    contact.cn = "solo";
    CAdminRequest request(129, 10);
    EXPECT_TRUE(BuildContactItemXml(request, contact));
    EXPECT_EQ("<item><cn><item>solo</item></cn><type><item>1</item></type></item>", request.Fields());
    ContactItem empty;
    CAdminRequest none(129, 10);
    EXPECT_FALSE(BuildContactItemXml(none, empty));
    EXPECT_EQ("", none.Fields());

    ContactItem parsed;
    EXPECT_TRUE(ParseContactItem(parsed, Item({{"cn", {"a &amp; b"}},
                                               {"mail", {"x@y", "z@w"}},
                                               {"type", {"0"}},
                                               {"postalAddress", {"l1\r\nl2"}},
                                               {"other", {"q"}}})));
    EXPECT_EQ("a & b", parsed.cn);
    EXPECT_EQ("x@y;z@w", parsed.mail);
    EXPECT_EQ(1, parsed.type);
    EXPECT_EQ("l1\r\nl2", parsed.postaladdress); // the directory's spelling of the name
    EXPECT_FALSE(ParseContactItem(parsed = {}, Item({{"sn", {"x"}}})));
}

TEST_F(ContactViewTest, TheSheetAddsOnlyNewSingleAddressesAndDropsNamePunctuation) {
    CContactSheet sheet("Add User");
    sheet.SetMode(CKitSheet::Wizard);
    script.Then([](CKitDialog& d) {
        auto& s = static_cast<CContactSheet&>(d);
        CKitPage* page = s.Page(0);
        auto* add = KitControl<QPushButton>(page, 2069);
        KitType(page, 1055, "a@b.c");
        add->click();
        const struct {
            const char* text;
            bool enabled;
        } cases[] = {{"@b.c", false}, {"a@", false}, {"a@b@c", false}, {"A@B.C", false},
                     {"x@y.z", true}, {"", false},   {"xy", false}};
        for (const auto& c : cases) {
            KitControl<QLineEdit>(page, 1055)->setText(c.text);
            EXPECT_EQ(c.enabled, add->isEnabled()) << c.text;
        }
        EXPECT_FALSE(s.General()->IsNewAddressValid("a;b@c.d"));
        KitType(page, 1138, "  ");
        s.Finish();
        EXPECT_EQ(-1, d.isVisible() ? -1 : d.result()); // an empty name keeps the page
        EXPECT_EQ(0, s.CurrentPage());
        KitType(page, 1138, "Jer_@-x!. 9");
        auto* name = KitControl<QLineEdit>(page, 1138);
        name->insert(QString::fromUtf8("\xc3\xb4"));
        EXPECT_EQ(QString::fromUtf8("Jerx. 9\xc3\xb4"), name->text());
        KitScreenshot(&d, "contacts_sheet_general");
        return PressButton(d, 2);
    });
    KitExec(sheet);
}

} // namespace
