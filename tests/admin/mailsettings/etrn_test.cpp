// The ETRN view and its dialogs offscreen against the scripted transport: rows of canned
// replies, the entry checks, the request bodies and the password that is never shown.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>

#include "../qtenvironment.h"
#include "admin/client/adminrequest.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/mailsettings/etrndlg.h"
#include "admin/mailsettings/etrnview.h"
#include "common/digests.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string Entry(const std::string& domain, const std::string& host, const std::string& enable,
                  const std::string& description) {
    return "<item><domain>" + domain + "</domain><host>" + host + "</host><description>" + description +
           "</description><timeout>300</timeout><enable>" + enable +
           "</enable><isauth>1</isauth><authuser>u</authuser><authpassword>********</authpassword></item>";
}

class EtrnTest : public ::testing::Test {
  protected:
    void SetUp() override { RegisterEtrnView(); }
    void Show(CEtrnView& view, const std::string& items) {
        transport.Expect("11315", CScriptedTransport::Reply("success", items));
        view.Refresh();
        if (!view.isVisible()) {
            view.resize(640, 260);
            view.show();
        }
    }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
};

TEST_F(EtrnTest, RowsAreSortedByDomainAndShowTheStatus) {
    CEtrnView view(&connection);
    Show(view, Entry("b.test", "mx.b.test", "1", "B &amp; co") +
                   Entry("a.test;c.test", "10.0.0.1", "yes", "") + Entry("c.test", "h", "2", ""));
    EXPECT_EQ((QList<QStringList>{{"a.test;c.test", "10.0.0.1", "Disabled", ""},
                                  {"b.test", "mx.b.test", "Enable", "B & co"},
                                  {"c.test", "h", "Disabled", ""}}),
              view.List()->Rows());
    KitScreenshot(&view, "etrn_list");
    transport.Expect("11315", CScriptedTransport::Reply("The database can't open!"));
    view.Refresh();
    EXPECT_EQ("The database can't open!", messages.Last());
    EXPECT_EQ(3, view.List()->RowCount());
}

TEST_F(EtrnTest, TheDialogChecksEachFieldInOrder) {
    CEtrnDlg dialog(false);
    const struct {
        int control;
        QString text;
        int message;
    } steps[] = {
        {0, "", 61478},
        {2153, "a.test", 61479},
        {2153, "nodot", 0},
        {2133, "mx.a.test", 61480},
        {2153, ".a.test", 61480},
        {2153, "A.Test;;b.test;", 0},
        {2133, "mx.a.test:25", 61468},
        {2133, "10.0.0.1", 0},
        {2150, "", 61481},
        {2151, "us er", 61482},
    };
    script.Then([&](CKitDialog& d) {
        EXPECT_TRUE(KitControl<QCheckBox>(&d, 2137)->isChecked());
        EXPECT_EQ("300", KitControl<QLineEdit>(&d, 1004)->text());
        EXPECT_FALSE(KitControl<QLineEdit>(&d, 2151)->isEnabled());
        EXPECT_FALSE(KitControl<QLineEdit>(&d, 2152)->isEnabled());
        for (const auto& step : steps) {
            if (step.control == 2150)
                KitSetChecked(&d, 2150, true);
            else if (step.control != 0)
                KitType(&d, step.control, step.text);
            if (step.message == 0)
                continue;
            EXPECT_EQ(-1, PressButton(d, 1)) << step.message;
            EXPECT_EQ(KitString(step.message), messages.Last());
        }
        EXPECT_TRUE(KitControl<QLineEdit>(&d, 2152)->isEnabled());
        KitType(&d, 2151, "etrnuser");
        KitControl<QLineEdit>(&d, 2152)->setText(QStringLiteral("pässwort")); // keys are ASCII only
        KitType(&d, 2149, "<main> & co");
        KitType(&d, 1004, "");
        KitScreenshot(&d, "etrn_add");
        return PressButton(d, 1);
    });
    ASSERT_EQ(QDialog::Accepted, KitExec(dialog));
    CAdminRequest request(113, 10);
    dialog.BuildEtrnBody(request);
    EXPECT_EQ((Fields{{"domain", "a.test;;b.test;"},
                      {"host", "10.0.0.1"},
                      {"description", "<main> & co"},
                      {"timeout", ""},
                      {"enable", "1"},
                      {"isauth", "1"},
                      {"authuser", "etrnuser"},
                      {"authpassword", EncodeBase64Value("pässwort")}}),
              KitRequestFields(request.Bare()));
    EXPECT_NE(std::string::npos, request.Bare().find("&lt;main&gt; &amp; co"));
}

TEST_F(EtrnTest, AddWithoutAuthenticationSendsAnEmptyPasswordAndReportsRefusals) {
    CEtrnView view(&connection);
    Show(view, "");
    const struct {
        std::string reply;
        int message;
    } cases[] = {{CScriptedTransport::Reply("The record has existed"), 61464},
                 {"<protocol></protocol>", 61451}};
    for (const auto& c : cases) {
        script.Then([](CKitDialog& d) {
            KitType(&d, 2153, "a.test");
            KitType(&d, 2133, "mx.a.test");
            return PressButton(d, 1);
        });
        transport.Expect("11310", c.reply);
        view.OnAdd();
        EXPECT_EQ(KitString(c.message), messages.Last());
    }
    const std::string sent = transport.LastRequest("11310");
    EXPECT_EQ("0", KitRequestField(sent, "isauth"));
    EXPECT_EQ("", KitRequestField(sent, "authuser"));
    EXPECT_EQ("{BASE64}", KitRequestField(sent, "authpassword"));
}

TEST_F(EtrnTest, ModifyNeverShowsThePasswordAndSendsOnlyANewOne) {
    CEtrnView view(&connection);
    Show(view, Entry("b.test", "mx.b.test", "1", ""));
    // A failed get opens no dialog.
    for (const std::string& failed : {std::string(), CScriptedTransport::Reply("The record didn't find!")}) {
        transport.Expect("11313", failed);
        KitClickRow(view.List(), 0);
        view.OnModify();
    }
    EXPECT_EQ((QStringList{KitString(61451), "The record didn't find!"}), messages.Texts());
    EXPECT_EQ(0, script.Opened());

    const std::string stored = Entry("b.test", "mx.b.test", "1", "");
    const std::string get = CScriptedTransport::Reply("success", stored.substr(6, stored.size() - 13));
    for (const QString& typed : {QString(), QStringLiteral("new")}) {
        transport.Expect("11313", get);
        transport.Expect("11315", CScriptedTransport::Reply("success", stored));
        script.Then([&](CKitDialog& d) {
            EXPECT_FALSE(KitControl<QLineEdit>(&d, 2153)->isEnabled());
            EXPECT_TRUE(KitControl<QCheckBox>(&d, 2150)->isChecked());
            EXPECT_EQ("u", KitControl<QLineEdit>(&d, 2151)->text());
            EXPECT_TRUE(KitControl<QLineEdit>(&d, 2152)->text().isEmpty());
            KitType(&d, 2152, typed);
            KitScreenshot(&d, "etrn_modify");
            return PressButton(d, 1);
        });
        KitClickRow(view.List(), 0);
        view.OnModify();
        const Fields fields = KitRequestFields(transport.LastRequest("11312"));
        Fields expected = {{"domain", "b.test"}, {"host", "mx.b.test"}, {"description", ""},
                           {"timeout", "300"},   {"enable", "1"},       {"isauth", "1"},
                           {"authuser", "u"}};
        if (!typed.isEmpty())
            expected.emplace_back("authpassword", EncodeBase64Value("new"));
        EXPECT_EQ(expected, fields);
    }
}

TEST_F(EtrnTest, DeleteSendsEverySelectedDomain) {
    CEtrnView view(&connection);
    Show(view, Entry("a.test", "h", "1", "") + Entry("b.test;c.test", "h", "1", ""));
    KitClickRow(view.List(), 0);
    KitClickRow(view.List(), 1, true);
    transport.Expect("11311", CScriptedTransport::Reply("success"));
    transport.Expect("11315", CScriptedTransport::Reply("success"));
    view.OnDelete();
    EXPECT_EQ((Fields{{"domain", "a.test"}, {"domain", "b.test;c.test"}}),
              KitRequestFields(transport.LastRequest("11311")));
    EXPECT_EQ(0, view.List()->RowCount());
}

} // namespace
