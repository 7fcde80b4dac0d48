// The POP3 download view and its dialogs against a scripted transport: the rows of the list,
// each account field as sent, the checks of the dialog and the message of each failure.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/mailsettings/mailsettingsviews.h"
#include "admin/mailsettings/pop3accdlg.h"
#include "admin/mailsettings/pop3accview.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

const char* const kList =
    "<item><pop3id>100</pop3id><username>ann</username><host>pop.a.test</host><enable>1</enable></item>"
    "<item><pop3id>101</pop3id><username>ben</username><host>pop.b.test</host><enable>2</enable></item>";

const char* const kStored =
    "<pop3id>101</pop3id><username>ben</username><host>pop.b.test</host><port>995</port><timeout>60</timeout>"
    "<password>********</password><maxmailsize>2048</maxmailsize><maxmailtotal>7</maxmailtotal>"
    "<deliverytype>1</deliverytype><deliveryaddr></deliveryaddr><errordeal>1</errordeal>"
    "<errordeliveryaddr>err@main.test</errordeliveryaddr><savecopy>1</savecopy><savedays>3</savedays>"
    "<enable>1</enable><autoreplace>1</autoreplace><usessl>1</usessl><parsefield>1101</parsefield>"
    "<userfield></userfield>";

std::vector<std::string> Tags(const Fields& fields) {
    std::vector<std::string> tags;
    for (const auto& field : fields)
        tags.push_back(field.first);
    return tags;
}

class Pop3ViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterMailSettingsViews(); }
    void SetUp() override {
        transport.Expect("11215", CScriptedTransport::Reply("success", kList));
        view.resize(700, 400);
        view.show();
        view.Refresh();
    }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
    CPop3View view{&connection};
};

TEST_F(Pop3ViewTest, RowsShowAccountServerAndStatus) {
    EXPECT_EQ((QList<QStringList>{{"ann", "pop.a.test", KitString(61567)},
                                  {"ben", "pop.b.test", KitString(61568)}}),
              view.List()->Rows());
    EXPECT_FALSE(view.Button(2130)->isEnabled());
    KitClickRow(view.List(), 0);
    KitClickRow(view.List(), 1, true);
    EXPECT_FALSE(view.Button(2130)->isEnabled());
    EXPECT_TRUE(view.Button(2131)->isEnabled());
    KitScreenshot(&view, "pop3_list");

    transport.Expect("11215", CScriptedTransport::Reply("success"));
    view.Refresh();
    EXPECT_EQ(0, view.List()->RowCount());
    transport.Expect("11215", CScriptedTransport::Reply("You didn't login"));
    view.Refresh();
    EXPECT_EQ("You didn't login", messages.Last());
}

TEST_F(Pop3ViewTest, AddSendsEveryFieldInOrderAndChecksTheInputFirst) {
    struct Step {
        const char *user, *host, *port, *address;
        int message; // 0: accepted
    };
    const Step steps[] = {{"ann", "pop.test", "110", "", 61587},
                          {"ann", "pop.test", "110", "nobody", 61465},
                          {"ann", "", "110", "a@main.test", 61585},
                          {"", "pop.test", "110", "a@main.test", 61586},
                          {"ann", "bad host", "110", "a@main.test", 61468},
                          {"a/b", "pop.test", "110", "a@main.test", 61469},
                          {"ann", "pop.test", "70000", "a@main.test", 61565},
                          {"ann", "pop.test", "110", "a@main.test", 0}};
    script.Then([&](CKitDialog& d) {
        for (const Step& s : steps) {
            messages.Clear();
            KitType(&d, 1022, s.user);
            KitType(&d, 2133, s.host);
            KitType(&d, 2134, s.port);
            KitType(&d, 2033, s.address);
            if (s.message == 0)
                break;
            EXPECT_EQ(-1, PressButton(d, 1)) << s.message;
            EXPECT_EQ(KitString(s.message), messages.Last());
        }
        KitType(&d, 1023, "</password><enable>0");
        KitType(&d, 2139, "2");
        KitSelect(&d, 1154, 1); // KB
        KitScreenshot(&d, "pop3_add");
        return PressButton(d, 1);
    });
    transport.Expect("11210", CScriptedTransport::Reply("success"));
    view.OnAdd();
    const Fields fields = KitRequestFields(transport.LastRequest("11210"));
    EXPECT_EQ((std::vector<std::string>{"pop3id", "username", "host", "timeout", "port", "password",
                                        "maxmailsize", "maxmailtotal", "deliverytype", "deliveryaddr",
                                        "errordeal", "errordeliveryaddr", "savecopy", "savedays", "enable",
                                        "autoreplace", "usessl", "parsefield", "userfield"}),
              Tags(fields));
    EXPECT_EQ((Fields{{"username", "ann"}, {"host", "pop.test"}, {"timeout", "300"}, {"port", "110"}}),
              Fields(fields.begin() + 1, fields.begin() + 5));
    EXPECT_EQ("{BASE64}PC9wYXNzd29yZD48ZW5hYmxlPjA=", fields[5].second); // stays one value
    EXPECT_EQ("2048", fields[6].second);
    EXPECT_EQ("1", fields[14].second);
    EXPECT_EQ("111110", fields[17].second);
    EXPECT_EQ(2, transport.Count("11215")); // refreshed after the add

    // The server's refusal is shown as it stands.
    script.Then([](CKitDialog& d) {
        KitType(&d, 1022, "ann");
        KitType(&d, 2133, "pop.a.test");
        KitType(&d, 2033, "a@main.test");
        return PressButton(d, 1);
    });
    transport.Expect("11210", CScriptedTransport::Reply("The record has existed"));
    view.OnAdd();
    EXPECT_EQ("The record has existed", messages.Last());
}

TEST_F(Pop3ViewTest, ModifyShowsTheStoredAccountAndKeepsItsPasswordUnlessTyped) {
    KitClickRow(view.List(), 1);
    transport.Expect("11213", CScriptedTransport::Reply("success", kStored));
    script.Then([](CKitDialog& d) {
        EXPECT_EQ("2", KitControl<QLineEdit>(&d, 2139)->text());
        EXPECT_EQ(KitString(61630), KitControl<QComboBox>(&d, 1154)->currentText());
        EXPECT_TRUE(KitControl<QRadioButton>(&d, 2142)->isChecked());
        EXPECT_TRUE(KitControl<QLineEdit>(&d, 2225)->isEnabled());
        EXPECT_FALSE(KitControl<QLineEdit>(&d, 2033)->isEnabled());
        EXPECT_TRUE(KitControl<QLineEdit>(&d, 1023)->text().isEmpty());
        return PressButton(d, 1);
    });
    transport.Expect("11212", CScriptedTransport::Reply("success"));
    transport.Expect("11215", CScriptedTransport::Reply("success", kList));
    view.OnModify();
    EXPECT_EQ("101", KitRequestField(transport.LastRequest("11213"), "pop3id"));
    const Fields fields = KitRequestFields(transport.LastRequest("11212"));
    EXPECT_EQ("101", KitRequestField(transport.LastRequest("11212"), "pop3id"));
    for (const auto& field : fields)
        EXPECT_NE("password", field.first);
    EXPECT_EQ("1", KitRequestField(transport.LastRequest("11212"), "errordeal"));
    EXPECT_EQ("2048", KitRequestField(transport.LastRequest("11212"), "maxmailsize"));

    // SSL switches the port; a new password travels encoded.
    KitClickRow(view.List(), 1);
    transport.Expect("11213", CScriptedTransport::Reply("success", kStored));
    script.Then([](CKitDialog& d) {
        KitSetChecked(&d, 1392, false);
        EXPECT_EQ("110", KitControl<QLineEdit>(&d, 2134)->text());
        KitSetChecked(&d, 1392, true);
        EXPECT_EQ("995", KitControl<QLineEdit>(&d, 2134)->text());
        KitType(&d, 1023, "new");
        KitScreenshot(&d, "pop3_modify");
        return PressButton(d, 1);
    });
    transport.Expect("11212", CScriptedTransport::Reply("failure"));
    view.OnModify();
    EXPECT_EQ("{BASE64}bmV3", KitRequestField(transport.LastRequest("11212"), "password"));
    EXPECT_EQ(KitString(61464), messages.Last());
}

TEST_F(Pop3ViewTest, AFailedOrEmptyGetOpensNoDialog) {
    const std::string replies[] = {"", "<protocol></protocol>", CScriptedTransport::Reply("failure"),
                                   CScriptedTransport::Reply("success")};
    const QString shown[] = {KitNoReplyText(), KitString(61451), "failure", KitString(61464)};
    for (size_t i = 0; i < std::size(replies); ++i) {
        messages.Clear();
        KitClickRow(view.List(), 0);
        transport.Expect("11213", replies[i]);
        view.OnModify();
        EXPECT_EQ(0, script.Opened()) << i;
        EXPECT_EQ(shown[i], messages.Last()) << i;
    }
    EXPECT_EQ(0, transport.Count("11212"));
}

TEST_F(Pop3ViewTest, HeaderDetailKeepsTheChosenFields) {
    CHeaderDetailDlg older(QStringLiteral("1101"), QString());
    script.Then([](CKitDialog& d) {
        EXPECT_TRUE(KitControl<QCheckBox>(&d, 1559)->isChecked());
        EXPECT_FALSE(KitControl<QCheckBox>(&d, 1560)->isChecked());
        KitSetChecked(&d, 1541, false);
        KitSetChecked(&d, 1560, true);
        EXPECT_EQ(-1, PressButton(d, 1));
        KitType(&d, 1561, "X-Original-To");
        KitScreenshot(&d, "pop3_headerdetail");
        return PressButton(d, 1);
    });
    ASSERT_EQ(QDialog::Accepted, KitExec(older));
    EXPECT_EQ(KitString(62936), messages.Last());
    EXPECT_EQ("100111", older.flags);
    EXPECT_EQ("X-Original-To", older.field);
}

TEST_F(Pop3ViewTest, DeleteSendsOneRequestWithEverySelectedId) {
    KitClickRow(view.List(), 0);
    KitClickRow(view.List(), 1, true);
    transport.Expect("11211", CScriptedTransport::Reply("success"));
    transport.Expect("11215", CScriptedTransport::Reply("success", kList));
    view.OnDelete();
    EXPECT_EQ((Fields{{"pop3id", "100"}, {"pop3id", "101"}}),
              KitRequestFields(transport.LastRequest("11211")));
    EXPECT_FALSE(view.Button(2131)->isEnabled());
    KitClickRow(view.List(), 0);
    transport.Expect("11211", CScriptedTransport::Reply("failure"));
    view.OnDelete();
    EXPECT_EQ(KitString(61464), messages.Last());
}

} // namespace
