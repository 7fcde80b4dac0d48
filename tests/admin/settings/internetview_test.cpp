// The Internet settings view offscreen against the scripted transport: the 110.14 body with
// passwords sent only when typed, the checks in page order, and the proxy test.
#include <gtest/gtest.h>

#include <QApplication>

#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/internetview.h"
#include "admin/settings/settingsviews.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

const char* kStored =
    "<onlinemode>0</onlinemode><useras>1</useras><rasline>Work</rasline><rasuser>dial</rasuser>"
    "<raspassword>********</raspassword><rasretrytimes>3</rasretrytimes><useentryparams>0"
    "</useentryparams><userproxy>1</userproxy><proxytype>1</proxytype><proxyhost>proxy.ex.test"
    "</proxyhost><proxyport>1081</proxyport><proxyuser>pu</proxyuser><proxypass>********</proxypass>"
    "<allentryname>Work;Home</allentryname>";

class InternetViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterSettingsViews(); }
    void Load(const std::string& body = kStored) {
        transport.Expect("11013", CScriptedTransport::Reply("success", body));
        view.Refresh();
    }
    QWidget* Dialup() { return view.Page(0); }
    QWidget* Proxy() { return view.Page(1); }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CFakeConnection connection;
    CInternetParaView view{&connection};
};

TEST_F(InternetViewTest, PasswordsAreNeverShownAndSentOnlyWhenTyped) {
    Load();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_EQ("", KitControl<QLineEdit>(Dialup(), 2091)->text());
    EXPECT_EQ("", KitControl<QLineEdit>(Proxy(), 1386)->text());
    // "(unchanged)" only where the server holds a password.
    EXPECT_EQ("(unchanged)", KitControl<QLineEdit>(Dialup(), 2091)->placeholderText());
    EXPECT_EQ("(unchanged)", KitControl<QLineEdit>(Proxy(), 1386)->placeholderText());
    Load("<raspassword></raspassword><userproxy>1</userproxy><proxytype>1</proxytype>");
    EXPECT_EQ("", KitControl<QLineEdit>(Dialup(), 2091)->placeholderText());
    EXPECT_EQ("", KitControl<QLineEdit>(Proxy(), 1386)->placeholderText());
    Load();
    EXPECT_EQ("Work", KitControl<QComboBox>(Dialup(), 2089)->currentText());
    EXPECT_EQ("1081", KitControl<QLineEdit>(Proxy(), 1384)->text());
    EXPECT_FALSE(view.IsModified());

    KitType(Dialup(), 1107, "0");
    transport.Expect("11014", CScriptedTransport::Reply("success"));
    ASSERT_TRUE(view.Apply());
    EXPECT_EQ((Fields{{"onlinemode", "0"},
                      {"useras", "1"},
                      {"rasline", "Work"},
                      {"rasuser", "dial"},
                      {"rasretrytimes", "0"},
                      {"useentryparams", "0"},
                      {"userproxy", "1"},
                      {"proxytype", "1"},
                      {"proxyhost", "proxy.ex.test"},
                      {"proxyport", "1081"},
                      {"proxyuser", "pu"}}),
              KitRequestFields(transport.LastRequest("11014")));

    auto* rasPassword = KitControl<QLineEdit>(Dialup(), 2091);
    rasPassword->setText("pä<ss"); // as typed (the key simulation knows no umlauts)
    emit rasPassword->textEdited(rasPassword->text());
    KitType(Proxy(), 1386, "x");
    KitType(Proxy(), 1386, ""); // typed and cleared: an empty password
    transport.Expect("11014", CScriptedTransport::Reply("success"));
    ASSERT_TRUE(view.Apply());
    const std::string request = transport.LastRequest("11014");
    EXPECT_EQ("{BASE64}cMOkPHNz", KitRequestField(request, "raspassword"));
    EXPECT_EQ("{BASE64}", KitRequestField(request, "proxypass"));
    view.resize(560, 380);
    KitScreenshot(&view, "internet_dialup");
    view.SelectPage(1);
    KitScreenshot(&view, "internet_proxy");
}

TEST_F(InternetViewTest, TheChecksRunInPageOrderAndSelectTheirPage) {
    struct Case {
        const char* line; // "" leaves no entry chosen
        const char* user;
        const char* host;
        const char* port;
        const char* proxyUser;
        QString message; // empty: sent
        int page;
    };
    const Case cases[] = {
        {"", "dial", "proxy.ex.test", "1081", "pu", KitString(62898), 0},
        {"Work", "", "proxy.ex.test", "1081", "pu", KitString(62898), 0},
        {"Work", "di al", "proxy.ex.test", "1081", "pu", KitString(62898), 0},
        {"Work", "dial", "pro xy", "1081", "pu", KitString(61468), 1},
        {"Work", "dial", "proxy.", "1081", "pu", KitString(61468), 1},
        {"Work", "dial", "proxy.ex.test", "0", "pu", KitString(90002, "1", "65535"), 1},
        {"Work", "dial", "proxy.ex.test", "70000", "pu", KitString(90002, "1", "65535"), 1},
        {"Work", "dial", "proxy.ex.test", "1081", "", KitString(62898), 1},
        {"Work", "dial", "proxy.ex.test", "1081", "pu", {}, 0},
    };
    for (const Case& c : cases) {
        Load();
        KitControl<QComboBox>(Dialup(), 2089)
            ->setCurrentIndex(KitControl<QComboBox>(Dialup(), 2089)->findText(c.line));
        KitType(Dialup(), 2090, c.user);
        KitType(Proxy(), 1385, c.host);
        KitType(Proxy(), 1384, c.port);
        KitType(Proxy(), 1387, c.proxyUser);
        view.SelectPage(c.page == 0 ? 1 : 0);
        messages.Clear();
        transport.Expect("11014", CScriptedTransport::Reply("success"));
        const bool sent = view.Apply();
        EXPECT_EQ(c.message.isEmpty(), sent) << c.line << c.user << c.host << c.port;
        EXPECT_EQ(c.message.isEmpty() ? QStringList{} : QStringList{c.message}, messages.Texts()) << c.host;
        if (!sent)
            EXPECT_EQ(c.page, view.Tabs()->currentIndex());
    }
}

TEST_F(InternetViewTest, UsingDialUpWithoutEntriesSaysSoAndOnlineDisablesTheDialUp) {
    Load("<onlinemode>0</onlinemode><useras>1</useras><allentryname></allentryname>");
    EXPECT_EQ((QStringList{KitString(61505)}), messages.Texts());
    EXPECT_FALSE(KitControl<QComboBox>(Dialup(), 2089)->isEnabled());
    messages.Clear();
    Load("<onlinemode>1</onlinemode><useras>0</useras><allentryname>Work</allentryname>");
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_FALSE(KitControl<QCheckBox>(Dialup(), 2084)->isEnabled());
    KitControl<QRadioButton>(Dialup(), 2088)->click();
    EXPECT_TRUE(KitControl<QCheckBox>(Dialup(), 2084)->isEnabled());
    EXPECT_TRUE(view.IsModified());
}

TEST_F(InternetViewTest, TheProxyTestReportsTheServersAnswer) {
    struct Case {
        std::string reply;
        QString message;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {CScriptedTransport::Reply("success", "<proxytest>1</proxytest>"), KitString(62775),
         QMessageBox::Information},
        {CScriptedTransport::Reply("success", "<proxytest>0</proxytest>"), KitString(62776),
         QMessageBox::Warning},
        {CScriptedTransport::Reply("refused"), "refused", QMessageBox::Critical},
        {"<protocol></protocol>", KitString(KitText::NoResponse), QMessageBox::Critical},
    };
    for (const Case& c : cases) {
        Load();
        KitType(Proxy(), 1385, "other.ex.test");
        messages.Clear();
        messages.answers = {QMessageBox::Cancel};
        transport.Expect("11022", c.reply);
        KitControl<QPushButton>(Proxy(), 1369)->click();
        EXPECT_EQ((QStringList{KitString(62793), c.message}), messages.Texts());
        EXPECT_EQ(c.icon, messages.boxes.back().icon);
        EXPECT_EQ(0, transport.Count("11014"));
    }
}

} // namespace
