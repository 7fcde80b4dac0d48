// The monitoring and signature approval views with their dialogs offscreen against the
// scripted transport, both families through the same cases: rows, the admin range, the
// mailbox lists of the dialog and the request bodies, and each failure's message.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>

#include "../qtenvironment.h"
#include "admin/client/adminrequest.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/mailsettings/mailruledlg.h"
#include "admin/mailsettings/mailruleview.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

struct RuleRow {
    std::string id, name, watched, managers, other;
    bool named = true;
};

class MailRuleTest : public ::testing::TestWithParam<const MailRuleKind*> {
  protected:
    void SetUp() override {
        RegisterMailRuleViews();
        connection.mainDomain = "main.test";
    }
    const MailRuleKind& Kind() const { return *GetParam(); }
    std::string Code(int sub) const { return "118" + std::to_string(Kind().code) + std::to_string(sub); }
    std::string Item(const RuleRow& row) const {
        const MailRuleKind& k = Kind();
        std::string item = "<item><" + std::string(k.idTag) + ">" + row.id + "</" + k.idTag + ">";
        if (row.named)
            item += "<" + std::string(k.nameTag) + ">" + row.name + "</" + k.nameTag + ">";
        return item + "<" + k.watchedTag + ">" + row.watched + "</" + k.watchedTag + "><" + k.managersTag +
               ">" + row.managers + "</" + k.managersTag + "><" + k.otherTag + ">" + row.other + "</" +
               k.otherTag + "></item>";
    }
    void Show(CMailRuleView& view, const std::vector<RuleRow>& rows) {
        std::string body;
        for (const RuleRow& row : rows)
            body += Item(row);
        transport.Expect(Code(15), CScriptedTransport::Reply("success", body));
        view.Refresh();
        if (!view.isVisible()) {
            view.resize(900, 300);
            view.show();
        }
    }
    std::string Users() const {
        return CScriptedTransport::Reply(
            "success", "<user><item><name>bob</name><domain></domain><fullname>Bob B</fullname>"
                       "</item><item><name>carl</name><domain>other.test</domain></item>"
                       "<item><name>ann</name><domain>a.com</domain></item></user>");
    }
    QString Shot(const char* what) const {
        return QString::fromLatin1(Kind().code == 11 ? "monitor_" : "mailsign_") + what;
    }

    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
};

TEST_P(MailRuleTest, RowsShowNamesOrIdsAndADomainAdministratorOnlyHisRules) {
    CMailRuleView view(Kind(), &connection);
    Show(view, {{"100", "Sales", "bob;*@a.com", "boss", "x@b.com"},
                {"200", "", "y@b.com", "boss", ""},
                {"300", "", "z@a.com", "", "boss", false}});
    EXPECT_EQ((QList<QStringList>{{"", "y@b.com", "boss", ""},
                                  {"300", "z@a.com", "", "boss"},
                                  {"Sales", "bob;*@a.com", "boss", "x@b.com"}}),
              view.List()->Rows());
    EXPECT_EQ("300", view.List()->Row(1)->data(0, ::Qt::UserRole).toString());
    KitScreenshot(&view, Shot("list"));

    connection.userType = 1;
    connection.adminRange = {"A.COM"};
    Show(view, {{"100", "Sales", "bob;*@a.com", "boss", ""},
                {"200", "b", "y@b.com", "boss", ""},
                {"400", "p", "carl", "boss", ""}});
    EXPECT_EQ((QStringList{"Sales"}), view.List()->Rows().value(0).mid(0, 1));
    EXPECT_EQ(1, view.List()->RowCount());
    connection.adminRange = {"main.test"};
    Show(view, {{"400", "p", "carl", "boss", ""}});
    EXPECT_EQ(1, view.List()->RowCount());

    // A refused list shows the server's text and keeps the rows.
    transport.Expect(Code(15), CScriptedTransport::Reply("Found the bind tag is failure!"));
    view.Refresh();
    EXPECT_EQ("Found the bind tag is failure!", messages.Last());
    EXPECT_EQ(1, view.List()->RowCount());
    transport.Expect(Code(15), "");
    view.Refresh();
    EXPECT_EQ(KitString(61451), messages.Last());
}

TEST_P(MailRuleTest, TheAddDialogFillsItsListsAndSendsShortForms) {
    const MailRuleKind& k = Kind();
    CMailRuleView view(k, &connection);
    Show(view, {});
    transport.Expect("1041015", Users());
    transport.Expect(Code(10), CScriptedTransport::Reply("The record has existed"));
    script.Then([&](CKitDialog& d) {
        auto& dialog = static_cast<CMailRuleDlg&>(d);
        // OK with no lists.
        EXPECT_EQ(-1, PressButton(d, 1));
        EXPECT_EQ(KitString(k.emptyMessage), messages.Last());
        KitType(&d, 1163, "Bob");
        PressButton(d, k.watchedIds[1]);
        EXPECT_TRUE(KitControl<QLineEdit>(&d, 1163)->text().isEmpty());
        KitType(&d, 1163, "*@main.test");
        PressButton(d, k.watchedIds[1]);
        // Once only, whatever the case; a longer name that begins the same is another mailbox.
        KitType(&d, 1163, "bob@main.test");
        PressButton(d, k.watchedIds[1]);
        KitType(&d, 1163, "bob@main.tes");
        PressButton(d, k.watchedIds[1]);
        EXPECT_EQ((QStringList{"*@main.test", "bob@main.tes", "bob@main.test"}), dialog.Entries(0));
        KitType(&d, 1163, "boss@x.test");
        PressButton(d, k.watchedIds[2]); // nothing selected: nothing removed
        PressButton(d, k.managersIds[1]);
        // Managers of one kind only are enough.
        return PressButton(d, 1);
    });
    view.OnAdd();
    const std::string sent = transport.LastRequest(Code(10));
    const Fields fields = KitRequestFields(sent);
    ASSERT_EQ(5u, fields.size());
    EXPECT_EQ(k.idTag, fields[0].first);
    EXPECT_FALSE(fields[0].second.empty());
    EXPECT_EQ((Fields{{k.nameTag, fields[0].second},
                      {k.watchedTag, "*@main.test;bob@main.tes;bob"},
                      {k.managersTag, "boss@x.test"},
                      {k.otherTag, ""}}),
              Fields(fields.begin() + 1, fields.end()));
    EXPECT_EQ("The record has existed", messages.Last());
}

TEST_P(MailRuleTest, ADomainAdministratorNamesOnlyHisMailboxesAsWatched) {
    const MailRuleKind& k = Kind();
    connection.userType = 1;
    connection.adminRange = {"a.com"};
    CMailRuleDlg dialog(k, &connection, false);
    transport.Expect("1041015", Users());
    script.Then([&](CKitDialog& d) {
        auto* users = KitControl<CKitReportList>(&d, 1060);
        EXPECT_EQ((QList<QStringList>{{"ann", "a.com", "", ""}}), users->Rows());
        KitType(&d, 1163, "eve@b.com");
        PressButton(d, k.watchedIds[1]);
        EXPECT_EQ(KitString(62899), messages.Last());
        EXPECT_EQ("eve@b.com", KitControl<QLineEdit>(&d, 1163)->text());
        PressButton(d, k.otherIds[1]); // managers may lie anywhere
        KitClickRow(users, 0);
        PressButton(d, k.watchedIds[1]);
        KitType(&d, k.nameEditId, "Rule <1> & co");
        KitScreenshot(&d, Shot("add"));
        return PressButton(d, 1);
    });
    ASSERT_EQ(QDialog::Accepted, KitExec(dialog));
    CAdminRequest request(118, k.code, 10);
    dialog.BuildRequestBody(request);
    EXPECT_EQ("Rule <1> & co", KitRequestField(request.Bare(), k.nameTag));
    EXPECT_NE(std::string::npos, request.Bare().find("Rule &lt;1&gt; &amp; co"));
    EXPECT_EQ("ann@a.com", KitRequestField(request.Bare(), k.watchedTag));
    EXPECT_EQ("eve@b.com", KitRequestField(request.Bare(), k.otherTag));
}

TEST_P(MailRuleTest, ModifyEditsTheStoredRuleAndAFailedGetOpensNoDialog) {
    const MailRuleKind& k = Kind();
    CMailRuleView view(k, &connection);
    Show(view, {{"100", "Sales", "bob;*@a.com", "boss", ""}});
    for (const std::string& failed : {std::string(), CScriptedTransport::Reply("The record didn't find!")}) {
        transport.Expect(Code(13), failed);
        KitClickRow(view.List(), 0);
        view.OnModify();
    }
    EXPECT_EQ((QStringList{KitString(61451), "The record didn't find!"}), messages.Texts());
    EXPECT_EQ(0, script.Opened());

    const std::string item = Item({"100", "Sales", "bob;*@a.com", "boss", ""});
    transport.Expect(Code(13), CScriptedTransport::Reply("success", item.substr(6, item.size() - 13)));
    transport.Expect("1041015", Users());
    transport.Expect(Code(12), CScriptedTransport::Reply("failure"));
    script.Then([&](CKitDialog& d) {
        auto& dialog = static_cast<CMailRuleDlg&>(d);
        EXPECT_FALSE(KitControl<QLineEdit>(&d, k.nameEditId)->isEnabled());
        EXPECT_EQ((QStringList{"*@a.com", "bob@main.test"}), dialog.Entries(0));
        KitType(&d, 1163, "carl");
        PressButton(d, k.otherIds[1]);
        KitScreenshot(&d, Shot("edit"));
        return PressButton(d, 1);
    });
    KitClickRow(view.List(), 0);
    view.OnModify();
    EXPECT_EQ("100", KitRequestField(transport.LastRequest(Code(13)), k.idTag));
    EXPECT_EQ((Fields{{k.idTag, "100"},
                      {k.nameTag, "Sales"},
                      {k.watchedTag, "*@a.com;bob"},
                      {k.managersTag, "boss"},
                      {k.otherTag, "carl"}}),
              KitRequestFields(transport.LastRequest(Code(12))));
    EXPECT_EQ(KitString(61464), messages.Last());
}

TEST_P(MailRuleTest, DeleteSendsEverySelectedIdInOneRequest) {
    const MailRuleKind& k = Kind();
    CMailRuleView view(k, &connection);
    Show(view, {{"100", "a", "x", "y", ""}, {"200", "b", "x", "y", ""}});
    KitClickRow(view.List(), 0);
    KitClickRow(view.List(), 1, true);
    EXPECT_FALSE(view.Button(k.modifyId)->isEnabled());
    EXPECT_TRUE(view.Button(k.deleteId)->isEnabled());
    transport.Expect(Code(11), CScriptedTransport::Reply("failure"));
    view.OnDelete();
    EXPECT_EQ((Fields{{k.idTag, "100"}, {k.idTag, "200"}}),
              KitRequestFields(transport.LastRequest(Code(11))));
    EXPECT_EQ(KitString(61464), messages.Last());
}

INSTANTIATE_TEST_SUITE_P(Families, MailRuleTest, ::testing::Values(&kMonitorRules, &kSignRules),
                         [](const auto& info) { return info.param->code == 11 ? "Monitor" : "Sign"; });

} // namespace
