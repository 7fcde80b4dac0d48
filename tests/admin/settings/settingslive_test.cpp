// The services and system options views against the real server in a program folder of the
// test's own: services stop, start and move as the views ask, and what the views save is what
// service.cfg and system.cfg keep, with the elements other pages own left as they were.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <chrono>
#include <thread>

#include "../liveviewtest.h"
#include "../qtenvironment.h"
#include "admin/client/adminlogin.h"
#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/serviceconfigdlg.h"
#include "admin/settings/serviceview.h"
#include "admin/settings/settingsviews.h"
#include "admin/settings/sysinfoview.h"
#include "admin/settings/sysoptiondns.h"
#include "admin/settings/sysoptionview.h"
#include "common/xmldoc.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

bool PortOpen(int port) {
    CTcpSocket probe;
    probe.Create(SOCK_STREAM, 5, false);
    try {
        probe.Connect(netpeers::Loopback(static_cast<unsigned short>(port)));
        probe.CloseQuietly();
        return true;
    } catch (...) {
        probe.CloseQuietly();
        return false;
    }
}

// Waits (bounded) for the port to reach the state; the server acts on its own threads.
bool PortBecomes(int port, bool open) {
    for (int attempt = 0; attempt < 400; ++attempt) {
        if (PortOpen(port) == open)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// The element's markup inside the named parent element of the file ("" when missing).
std::string Section(const std::string& file, const std::string& name) {
    const size_t begin = file.find("<" + name + ">");
    const size_t end = file.find("</" + name + ">", begin);
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    return file.substr(begin, end - begin + name.size() + 3);
}

std::string ResultOf(const std::string& reply) {
    CXmlDoc doc;
    if (!OpenKitReply(reply, doc) || !doc.FindChildElem("result"))
        return "<none>";
    return doc.GetChildData();
}

const char* const kSystemCfg =
    "<database>\r\n<advanced>\r\n<directory></directory>\r\n<parameter>\r\n<servicebanner>old "
    "banner</servicebanner>"
    "\r\n<historylog>5</historylog>\r\n<enablebackup>1</enablebackup>\r\n<localbackupto>/srv/copies</"
    "localbackupto>"
    "\r\n<allowregister>1</allowregister>\r\n</parameter>\r\n<dnssetup>\r\n<dnstype>0</dnstype>\r\n"
    "<rootdns>a.root.test;b.root.test;c.root.test</rootdns>\r\n</dnssetup>\r\n<mailtemplate>\r\n"
    "<bouncesubject></bouncesubject>\r\n</mailtemplate>\r\n</advanced>\r\n<backup>\r\n"
    "<databackup>\r\n<enabledatabackup>1</enabledatabackup>\r\n<lastbackuptime>1700000000</"
    "lastbackuptime>\r\n"
    "</databackup>\r\n</backup>\r\n<ldapinfo>\r\n<basedn>dc=main,dc=test</basedn>\r\n<rootdn>cn=root</"
    "rootdn>\r\n"
    "<rootpwd>ldap-secret</rootpwd>\r\n<anonymous>0</anonymous>\r\n</ldapinfo>\r\n</database>\r\n";

class SettingsLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterSettingsViews();
        server = new adminpeers::DorvexServer({"smtp", "pop3"});
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        LogIn("root", adminpeers::DorvexServer::kRootPassword);
    }
    AdminLoginResult LogIn(const std::string& user, const std::string& password) {
        AdminLoginResult login = Connect(user, password);
        EXPECT_EQ(LoginDone, login.code) << login.text;
        connection.mainDomain = "main.test";
        connection.userType = login.userType;
        connection.port = server->Port();
        return login;
    }
    void Select(CSysService& view, const QString& caption) {
        view.resize(700, 400);
        view.show();
        KitClickRow(view.List(), view.List()->FindRow(caption, ::Qt::CaseSensitive));
    }
};

TEST_F(SettingsLiveTest, Pop3StopsAndStartsFromTheServicesView) {
    const int pop3 = server->ServicePort("pop3");
    CSysService view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    ASSERT_EQ(13, view.List()->RowCount());
    EXPECT_EQ("Running", view.List()->Row(view.List()->FindRow("POP3"))->text(1));
    KitScreenshot(&view, "settings_services_live");

    Select(view, "POP3");
    view.StopSelected();
    EXPECT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_TRUE(PortBecomes(pop3, false));
    EXPECT_EQ("Stopped", view.List()->Row(view.List()->FindRow("POP3"))->text(1));

    Select(view, "POP3");
    EXPECT_TRUE(view.Button(2211)->isEnabled());
    view.StartSelected();
    EXPECT_TRUE(PortBecomes(pop3, true));
    EXPECT_EQ("Running", view.List()->Row(view.List()->FindRow("POP3"))->text(1));
}

TEST_F(SettingsLiveTest, SmtpMovesToANewPortWithItsAccessListThroughTheDialog) {
    const int oldPort = server->ServicePort("smtp");
    const int newPort = adminpeers::FreePort();
    CSysService view(&connection);
    view.Refresh();
    Select(view, "SMTP");
    script.Then([&](CKitDialog& d) {
        auto& sheet = static_cast<CServiceConfigDlg&>(d);
        KitType(sheet.Page(0), 2134, QString::number(newPort));
        KitSetChecked(sheet.Page(0), 2210, true);
        sheet.SetActivePage(1);
        KitSetChecked(sheet.Page(1), 2195, true);
        KitType(sheet.Page(1), 2212, "10.");
        KitControl<QPushButton>(sheet.Page(1), 2069)->click();
        return PressButton(d, 1);
    });
    view.SetupSelected();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const std::string smtp = Section(server->Read("service.cfg"), "smtp");
    EXPECT_NE(std::string::npos, smtp.find("<port>" + std::to_string(newPort) + "</port>")) << smtp;
    EXPECT_NE(std::string::npos, smtp.find("<control>2</control>")) << smtp;
    EXPECT_NE(std::string::npos, smtp.find("<accessip>10.</accessip>")) << smtp;
    EXPECT_TRUE(PortBecomes(newPort, true));
    EXPECT_TRUE(PortBecomes(oldPort, false));
    EXPECT_EQ(QString::number(newPort), view.List()->Row(view.List()->FindRow("SMTP"))->text(4));
    // Loopback clients pass any access list: the moved service greets.
    CTcpSocket client;
    client.Create(SOCK_STREAM, 10, false);
    client.Connect(netpeers::Loopback(static_cast<unsigned short>(newPort)));
    char greeting[64] = {};
    EXPECT_GT(client.Receive(greeting, sizeof greeting - 1), 0);
    EXPECT_EQ(0, std::string(greeting).rfind("220", 0)) << greeting;
    client.CloseQuietly();
}

TEST_F(SettingsLiveTest, TheBasicPageSaveKeepsWhatOtherPagesOwn) {
    server->Write("system.cfg", kSystemCfg);
    CAdvancedParaView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    QWidget* general = view.Page(0);
    EXPECT_EQ("old banner", KitControl<QLineEdit>(general, 1098)->text());
    // The LDAP password is never shown.
    EXPECT_EQ("", KitControl<QLineEdit>(view.Page(5), 1192)->text());
    KitType(general, 1098, "Dorvex <mail> & co");
    KitType(general, 1097, "report@main.test");
    ASSERT_TRUE(view.Apply()) << messages.Last().toStdString();
    const std::string file = server->Read("system.cfg");
    const std::string parameter = Section(file, "parameter");
    EXPECT_NE(std::string::npos,
              parameter.find("<servicebanner>Dorvex &lt;mail&gt; &amp; co</servicebanner>"))
        << parameter;
    EXPECT_NE(std::string::npos, parameter.find("<reporttoaddr>report@main.test</reporttoaddr>"));
    for (const char* kept : {"<enablebackup>1</enablebackup>", "<localbackupto>/srv/copies</localbackupto>",
                             "<allowregister>1</allowregister>"})
        EXPECT_NE(std::string::npos, parameter.find(kept)) << kept << "\n" << parameter;
    EXPECT_NE(std::string::npos, file.find("<lastbackuptime>1700000000</lastbackuptime>")) << file;
    EXPECT_NE(std::string::npos, file.find("<rootpwd>ldap-secret</rootpwd>")) << file;
    EXPECT_EQ(std::string::npos, file.find("<ldapinfo>\r\n<rootpwd></rootpwd>"));
}

TEST_F(SettingsLiveTest, ATemplateAndAReorderedDnsListRoundTripThroughSystemCfg) {
    server->Write("system.cfg", kSystemCfg);
    CAdvancedParaView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    QWidget* templates = view.Page(1);
    KitSelect(templates, 1241, 2);
    // The server fills a missing template with its built-in text.
    EXPECT_EQ("failure notice", KitControl<QLineEdit>(templates, 2163)->text());
    KitType(templates, 2162, QString::fromUtf8("Grüße <&>\nzweite Zeile\n"));
    auto* roots = KitControl<QListWidget>(view.Page(2), 1455);
    ASSERT_EQ(3, roots->count());
    roots->setCurrentRow(2);
    KitControl<QPushButton>(view.Page(2), 1408)->click();
    KitSetChecked(view.Page(5), 1307, true);
    ASSERT_TRUE(view.Apply()) << messages.Last().toStdString();
    EXPECT_EQ(KitString(62792), messages.Last());
    const std::string file = server->Read("system.cfg");
    EXPECT_NE(std::string::npos, file.find("<rootdns>a.root.test;c.root.test;b.root.test</rootdns>")) << file;
    EXPECT_NE(std::string::npos, file.find("<rootpwd>ldap-secret</rootpwd>")) << file;
    EXPECT_NE(std::string::npos, file.find("<anonymous>1</anonymous>")) << file;

    CAdvancedParaView again(&connection);
    again.Refresh();
    KitSelect(again.Page(1), 1241, 2);
    EXPECT_EQ(QString::fromUtf8("Grüße <&>\nzweite Zeile\n"),
              KitControl<QTextEdit>(again.Page(1), 2162)->toPlainText());
    auto* reread = KitControl<QListWidget>(again.Page(2), 1455);
    ASSERT_EQ(3, reread->count());
    EXPECT_EQ("c.root.test", reread->item(1)->text());
    EXPECT_TRUE(KitControl<QCheckBox>(again.Page(5), 1307)->isChecked());
    EXPECT_FALSE(again.IsModified());
}

TEST_F(SettingsLiveTest, SystemInformationAndADomainAdministratorsRefusals) {
    CSystemSetupView info(&connection);
    info.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    ASSERT_EQ(6, info.List()->RowCount());
    EXPECT_TRUE(info.List()->Row(2)->text(1).endsWith("B")) << info.List()->Row(2)->text(1).toStdString();
    info.resize(600, 260);
    KitScreenshot(&info, "settings_sysinfo_live");

    LogIn("dom", "dompw");
    const std::string before = server->Read("service.cfg");
    for (const CAdminRequest& request :
         {CAdminRequest(102, 13), CAdminRequest(102, 17).Open("pop3").Number("action", 0).Close(),
          CAdminRequest(102, 14).Open("smtp").Text("port", "1").Close(), CAdminRequest(116, 15),
          CAdminRequest(118, 10, 13)})
        EXPECT_NE("success", ResultOf(SendAdminRequest(request.Bare()))) << request.Bare();
    EXPECT_EQ(before, server->Read("service.cfg"));
    EXPECT_TRUE(PortOpen(server->ServicePort("pop3")));
}

} // namespace
