// The SMS settings view offscreen against the scripted transport: the 127.14 body with
// gateway passwords sent only when typed, the gateway list, the allow list with whole-address
// duplicates, stored modem values kept exactly, and the test message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QRadioButton>

#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/settingsviews.h"
#include "admin/settings/smsview.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

const char* kProviders =
    "<smscgisetup><item><isp>zed</isp><ispname>Zed SMS</ispname><host>sms.zed.test</host>"
    "<port>8080</port><length>160</length></item><item><isp>acme</isp><ispname>Acme</ispname>"
    "<host>acme.test</host><port>80</port><length>70</length></item></smscgisetup>";

std::string SmsReply(const std::string& setup) {
    return CScriptedTransport::Reply("success", "<smssetup>" + setup + "</smssetup>" + kProviders +
                                                    "<serialdevices><item>/dev/ttyS0</item><item>/dev/ttyUSB0"
                                                    "</item></serialdevices>");
}

const char* kStored =
    "<active>1</active><usetype>0</usetype><messagenum>5</messagenum><mobile>4912345</mobile>"
    "<item><isp>acme</isp><ispname>Acme</ispname><host>acme.test</host><port>80</port><length>70"
    "</length><user>u1</user><pass>********</pass><servicefor>49;</servicefor></item>"
    "<modem><interface>COM9</interface><baudrate>115200</baudrate><length>120</length></modem>"
    "<allowlist>ann;bob@other.test;*@main.test</allowlist><msgformat>{BASE64}SGk=</msgformat>";

QStringList Entries(const QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    return entries;
}

class SmsViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterSettingsViews(); }
    void SetUp() override { connection.mainDomain = "main.test"; }
    void Load(const std::string& setup = kStored) {
        transport.Expect("12713", SmsReply(setup));
        view.Refresh();
    }
    QWidget* Gateway() { return view.Page(0); }
    QWidget* Allow() { return view.Page(1); }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CFakeConnection connection;
    CSmsNotifyView view{&connection};
};

TEST_F(SmsViewTest, ApplySendsTheWholeSetupWithoutUntypedPasswords) {
    Load();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_EQ((QList<QStringList>{{"u1", "Acme"}}), view.GatewayPage()->List()->Rows());
    // The server's devices are offered; a stored COMn is its serial line.
    auto* device = KitControl<QComboBox>(Gateway(), 1512);
    EXPECT_EQ((QStringList{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyS8"}), Entries(device));
    EXPECT_EQ("/dev/ttyS8", device->currentText());
    EXPECT_EQ("115200", KitControl<QComboBox>(Gateway(), 1513)->currentText());
    EXPECT_FALSE(view.IsModified());

    KitType(Gateway(), 1318, "7");
    transport.Expect("12714", CScriptedTransport::Reply("success"));
    ASSERT_TRUE(view.Apply());
    const auto fields = KitRequestFields(transport.LastRequest("12714"));
    ASSERT_EQ(1u, fields.size());
    EXPECT_EQ("smssetup", fields[0].first);
    EXPECT_EQ(
        "<active>1</active><usetype>0</usetype><messagenum>7</messagenum><mobile>4912345</mobile>"
        "<item><isp>acme</isp><ispname>Acme</ispname><host>acme.test</host><port>80</port><length>70</length>"
        "<user>u1</user><servicefor>49;</servicefor></item>"
        "<modem><interface>/dev/ttyS8</interface><baudrate>115200</baudrate><length>120</length></modem>"
        "<allowlist>*@main.test;ann;bob@other.test</allowlist><msgformat>{BASE64}SGk=</msgformat>",
        fields[0].second);
    view.resize(720, 640);
    KitScreenshot(&view, "sms_gateway");
}

TEST_F(SmsViewTest, AddChecksItsFieldsAndUpdatesTheSameAccount) {
    Load();
    auto* page = view.GatewayPage();
    struct Case {
        int provider; // -1 none
        const char* host;
        const char* user;
        const char* password;
        int message;
    };
    const Case cases[] = {
        {-1, "h", "u", "p", 62753},
        {0, "", "u", "p", 62731},
        {0, "h", "", "p", 62732},
        {0, "h", "new", "", 62732}, // a new account needs a password
    };
    for (const Case& c : cases) {
        messages.Clear();
        auto* provider = KitControl<QComboBox>(Gateway(), 1312);
        provider->setCurrentIndex(c.provider);
        if (c.provider >= 0)
            provider->activated(c.provider);
        KitType(Gateway(), 1313, c.host);
        KitType(Gateway(), 1316, c.user);
        KitType(Gateway(), 1317, c.password);
        page->OnAdd();
        EXPECT_EQ((QStringList{KitString(c.message)}), messages.Texts()) << c.message;
        EXPECT_EQ(1u, page->Gateways().size());
    }
    EXPECT_FALSE(view.IsModified());

    // The listed account without a password: updated, its stored password kept.
    messages.Clear();
    view.resize(720, 640);
    view.show();
    QApplication::processEvents();
    KitClickRow(page->List(), 0);
    EXPECT_EQ("", KitControl<QLineEdit>(Gateway(), 1317)->text());
    KitType(Gateway(), 1313, "other.acme.test");
    page->OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    ASSERT_EQ(1u, page->Gateways().size());
    EXPECT_EQ("other.acme.test", page->Gateways()[0].host);
    EXPECT_FALSE(page->Gateways()[0].newPass);
    // Another user (case differs) with a password: a second account.
    auto* provider = KitControl<QComboBox>(Gateway(), 1312);
    provider->setCurrentIndex(provider->findText("Acme"));
    provider->activated(provider->currentIndex());
    EXPECT_EQ("acme.test", KitControl<QLineEdit>(Gateway(), 1313)->text());
    KitType(Gateway(), 1316, "U1");
    KitType(Gateway(), 1317, "secret");
    page->OnAdd();
    ASSERT_EQ(2u, page->Gateways().size());
    EXPECT_TRUE(view.IsModified());
    transport.Expect("12714", CScriptedTransport::Reply("success"));
    ASSERT_TRUE(view.Apply());
    const std::string setup = KitRequestField(transport.LastRequest("12714"), "smssetup");
    EXPECT_NE(std::string::npos, setup.find("<user>U1</user><pass>{BASE64}c2VjcmV0</pass>")) << setup;
    EXPECT_NE(std::string::npos, setup.find("<host>other.acme.test</host>")) << setup;
    EXPECT_EQ(setup.find("<pass>"), setup.rfind("<pass>"));

    // Delete removes the selected account.
    page->List()->SelectRows({0});
    page->OnDelete();
    EXPECT_EQ(1u, page->Gateways().size());
}

TEST_F(SmsViewTest, TheAllowListComparesWholeAddresses) {
    Load("<allowlist>anna</allowlist>");
    auto* page = view.AllowPage();
    EXPECT_EQ("anna@main.test", page->AllowList()->item(0)->text());
    struct Case {
        const char* typed;
        int count;
    };
    for (const Case& c : {Case{"ann", 2}, Case{"ANNA@main.test", 2}, Case{"*@other.test", 3}}) {
        KitType(Allow(), 1163, c.typed);
        page->OnAdd();
        EXPECT_EQ(c.count, page->AllowList()->count()) << c.typed;
        EXPECT_EQ("", KitControl<QLineEdit>(Allow(), 1163)->text());
    }
    EXPECT_TRUE(view.IsModified());
    page->AllowList()->clearSelection();
    page->AllowList()->item(2)->setSelected(true);
    page->OnDelete();
    transport.Expect("12714", CScriptedTransport::Reply("success"));
    ASSERT_TRUE(view.Apply());
    EXPECT_NE(std::string::npos, KitRequestField(transport.LastRequest("12714"), "smssetup")
                                     .find("<allowlist>*@other.test;ann</allowlist>"));

    // Reset brings the server's list back at once.
    Load("<allowlist></allowlist>");
    EXPECT_EQ(0, page->AllowList()->count());
}

TEST_F(SmsViewTest, TheAccountListShowsADomainAdministratorOnlyHisDomains) {
    connection.userType = 1;
    connection.adminRange = {"a.test"};
    transport.Expect("1041015", CScriptedTransport::Reply(
                                    "success", "<user><item><name>zed</name><domain>a.test</domain></item>"
                                               "<item><name>amy</name><domain></domain></item>"
                                               "<item><name>bea</name><domain>A.TEST</domain><fullname>Bea B"
                                               "</fullname></item></user>"));
    Load();
    view.SelectPage(1);
    view.resize(720, 500);
    view.show();
    QApplication::processEvents();
    EXPECT_EQ((QList<QStringList>{{"bea", "A.TEST", "Bea B", ""}, {"zed", "a.test", "", ""}}),
              view.AllowPage()->Accounts()->Rows());
    view.AllowPage()->Accounts()->SelectRows({0, 1});
    view.AllowPage()->OnAdd();
    EXPECT_EQ(5, view.AllowPage()->AllowList()->count());
    KitScreenshot(&view, "sms_allowlist");
}

TEST_F(SmsViewTest, ApplyAndTheTestNeedAGatewayAndTheTestAMobile) {
    Load("<active>1</active><usetype>0</usetype><mobile></mobile>");
    KitType(Gateway(), 1318, "1");
    view.SelectPage(2);
    EXPECT_FALSE(view.Apply());
    EXPECT_EQ((QStringList{KitString(62752)}), messages.Texts());
    EXPECT_EQ(0, view.Tabs()->currentIndex());
    messages.Clear();
    view.GatewayPage()->OnSendTest();
    EXPECT_EQ((QStringList{KitString(62752)}), messages.Texts());

    // The modem needs no gateway; the test then asks about the unsaved change.
    KitControl<QRadioButton>(Gateway(), 1514)->click();
    messages.Clear();
    view.GatewayPage()->OnSendTest();
    EXPECT_EQ((QStringList{KitString(62733)}), messages.Texts());
    // A mobile number keeps its leading "+", and only there.
    KitType(Gateway(), 1194, "+49+123a45");
    EXPECT_EQ("+4912345", KitControl<QLineEdit>(Gateway(), 1194)->text());
    struct Case {
        std::string reply;
        QString message;
    };
    const QString queued =
        CScriptedTransport::Reply("success", "<queued>1</queued><device>/dev/ttyUSB0</device>"
                                             "<deviceopened>0</deviceopened><deviceerror>"
                                             "No such file or directory</deviceerror>")
            .c_str();
    for (const Case& c : {
             Case{CScriptedTransport::Reply("success"), KitString(62729)},
             Case{CScriptedTransport::Reply("failure"), KitString(62730)},
             Case{"<protocol/>", KitString(KitText::NoResponse)},
             // Through the modem the message is only queued: never "send success".
             Case{queued.toStdString(),
                  "The test message is queued for the modem, but its device /dev/ttyUSB0 "
                  "could not be opened (No such file or directory). It is sent once the "
                  "device opens."},
             Case{CScriptedTransport::Reply("success", "<queued>1</queued><device>/dev/ttyS0</device>"
                                                       "<deviceopened>1</deviceopened>"),
                  "The test message is queued for the modem; its device /dev/ttyS0 opened."},
         }) {
        messages.Clear();
        messages.answers = {QMessageBox::Cancel};
        transport.Expect("12716", c.reply);
        view.GatewayPage()->OnSendTest();
        EXPECT_EQ((QStringList{KitString(62728), c.message}), messages.Texts());
    }
    EXPECT_EQ(0, transport.Count("12714"));
    EXPECT_EQ(5, transport.Count("12716"));
    view.resize(720, 640);
    KitScreenshot(&view, "sms_modem");
    view.SelectPage(2);
    KitScreenshot(&view, "sms_format");
}

} // namespace
