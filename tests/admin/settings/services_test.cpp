// The services view and the service configuration dialog offscreen against the scripted
// transport: the fixed row order, the buttons per selection, the requests element by element,
// the dialog's clamps and checks, and the admin port that follows only a restart that answered.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "../qtenvironment.h"
#include "admin/client/adminrequest.h"
#include "common/xmldoc.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/serviceconfigdlg.h"
#include "admin/settings/serviceview.h"
#include "admin/settings/settingsviews.h"
#include "admin/settings/sysstrings.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string Service(const std::string& name, const std::string& body) {
    return "<" + name + ">" + body + "</" + name + ">";
}

// Every service, listed out of order, with one outsider.
std::string AllServices() {
    return CScriptedTransport::Reply(
        "success",
        Service("vexo", "<port>6060</port><status>0</status><autorun>2</autorun>") +
            Service("vexossl", "<port>1</port>") +
            Service("smtp", "<bindip>0.0.0.0</bindip><port>25</port><status>1</status><autorun>1</autorun>"
                            "<maxconnectnum>500</maxconnectnum><timeout>600</timeout><control>2</control>"
                            "<accessip>10.;127.0.0.1</accessip><maxconnectsperip>3</maxconnectsperip>"
                            "<ipconnectspermin>20</ipconnectspermin><unlimitedip>10.0.0.9</unlimitedip>") +
            Service("admin",
                    "<bindip>127.0.0.1</bindip><port>6000</port><status>1</status><autorun>1</autorun>"
                    "<maxconnectnum>10</maxconnectnum><timeout>120</timeout>") +
            Service("http", "<port>6080</port><status></status><maxconnectnum>100</maxconnectnum>"
                            "<timeout>300</timeout>") +
            Service("pop3", "<bindip>127.0.0.1</bindip><port>110</port><status>0</status>") +
            Service("ftp", "<port>6021</port>"));
}

class ServicesTest : public ::testing::Test {
  protected:
    void SetUp() override { RegisterSettingsViews(); }
    void Show(CSysService& view) {
        view.resize(700, 400);
        view.show();
        transport.Expect("10213", AllServices());
        view.Refresh();
    }
    void Select(CSysService& view, const QString& caption) {
        KitClickRow(view.List(), view.List()->FindRow(caption, ::Qt::CaseSensitive));
    }
    bool Enabled(CSysService& view, int id) { return view.Button(id)->isEnabled(); }

    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
};

TEST_F(ServicesTest, RowsComeInTheFixedOrderWithTheirTexts) {
    CSysService view(&connection);
    Show(view);
    EXPECT_TRUE(messages.boxes.empty());
    const QList<QStringList> expected = {
        {"ADMIN", "Running", "Automatic", "127.0.0.1", "6000"},
        {"SMTP", "Running", "Automatic", "All local IP", "25"},
        {"POP3", "Stopped", "Manual", "127.0.0.1", "110"},
        {"HTTP", "Stopped", "Manual", "0.0.0.0", "6080"},
        {"FTP", "Stopped", "Manual", "0.0.0.0", "6021"},
        {"VEXO", "Stopped", "Manual", "0.0.0.0", "6060"},
    };
    EXPECT_EQ(expected, view.List()->Rows());
    for (int id : {2211, 1098, 2209})
        EXPECT_FALSE(Enabled(view, id)) << id;
    KitScreenshot(&view, "settings_services");
}

TEST_F(ServicesTest, TheLongestServiceNamesAreShownWhole) {
    CSysService view(&connection);
    view.resize(700, 400);
    view.show();
    std::string body;
    for (const char* name : {"smtpssl", "pop3ssl", "imap4ssl", "httpssl", "ftpssl"})
        body += Service(name, "<port>1</port><status>1</status>");
    transport.Expect("10213", CScriptedTransport::Reply("success", body));
    view.Refresh();
    ASSERT_EQ(5, view.List()->RowCount());
    EXPECT_EQ(QStringList{}, KitCutCells(view.List(), 0));
    KitScreenshot(&view, "settings_services_secure");
}

TEST_F(ServicesTest, ButtonsFollowTheSelectedServiceAndItsState) {
    CSysService view(&connection);
    Show(view);
    struct Case {
        QString caption;
        bool start, stop, setup;
    } cases[] = {{"ADMIN", false, false, true}, {"SMTP", false, true, true}, {"POP3", true, false, true}};
    for (const Case& c : cases) {
        Select(view, c.caption);
        EXPECT_EQ(c.start, Enabled(view, 2211)) << c.caption.toStdString();
        EXPECT_EQ(c.stop, Enabled(view, 1098)) << c.caption.toStdString();
        EXPECT_EQ(c.setup, Enabled(view, 2209)) << c.caption.toStdString();
    }
}

TEST_F(ServicesTest, StartAndStopSendTheActionAndRefreshOrReportTheFailure) {
    CSysService view(&connection);
    Show(view);
    Select(view, "POP3");
    transport.Expect("10217", CScriptedTransport::Reply("success"));
    transport.Expect("10213", AllServices());
    view.StartSelected();
    EXPECT_EQ((Fields{{"pop3", "<action>1</action>"}}), KitRequestFields(transport.LastRequest("10217")));
    EXPECT_EQ(2, transport.Count("10213"));
    EXPECT_TRUE(messages.boxes.empty());

    Select(view, "SMTP");
    transport.Expect("10217", CScriptedTransport::Reply("The command is invalid!"));
    view.StopSelected();
    EXPECT_EQ((Fields{{"smtp", "<action>0</action>"}}), KitRequestFields(transport.LastRequest("10217")));
    EXPECT_EQ(KitString(KitText::OperationFailed), messages.Last());
    EXPECT_EQ(2, transport.Count("10213"));

    transport.Expect("10217", "<protocol></protocol>");
    view.StopSelected();
    EXPECT_EQ(KitString(KitText::NoResponse), messages.Last());
}

TEST_F(ServicesTest, AFailedRefreshKeepsTheRows) {
    CSysService view(&connection);
    Show(view);
    transport.Expect("10213", CScriptedTransport::Reply("The database can't open!"));
    view.Refresh();
    EXPECT_EQ("The database can't open!", messages.Last().toStdString());
    EXPECT_EQ(6, view.List()->RowCount());
    transport.Expect("10213", "<protocol><smtp><port>1</port></smtp></protocol>");
    view.Refresh();
    EXPECT_EQ(KitString(KitText::NoResponse), messages.Last());
    EXPECT_EQ(6, view.List()->RowCount());
}

TEST_F(ServicesTest, SetupShowsTheStoredValuesAndSendsTheEditedServiceWithLimits) {
    CSysService view(&connection);
    Show(view);
    Select(view, "SMTP");
    transport.Expect("10213", AllServices());
    transport.Expect("10214", CScriptedTransport::Reply("success"));
    transport.Expect("10213", AllServices());
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CServiceConfigDlg&>(d);
        QWidget* basic = sheet.Page(0);
        EXPECT_EQ(3, sheet.PageCount());
        EXPECT_EQ("0.0.0.0", KitControl<QLineEdit>(basic, 2213)->text());
        EXPECT_EQ("25", KitControl<QLineEdit>(basic, 2134)->text());
        EXPECT_TRUE(KitControl<QCheckBox>(basic, 2210)->isChecked()); // running: restart ticked
        EXPECT_TRUE(KitControl<QCheckBox>(basic, 2214)->isEnabled());
        KitType(basic, 2213, "127.0.0");
        KitType(basic, 2134, "2525");
        KitType(basic, 1003, "5");
        KitType(basic, 1004, "9000");
        KitScreenshot(&sheet, "settings_service_basic");
        sheet.SetActivePage(1);
        QWidget* access = sheet.Page(1);
        EXPECT_EQ((QStringList{"10.", "127.0.0.1"}), [&] {
            QStringList items;
            auto* list = KitControl<QListWidget>(access, 2058);
            for (int i = 0; i < list->count(); ++i)
                items << list->item(i)->text();
            return items;
        }());
        for (const char* typed : {"192..1", "10.0.a"}) {
            KitType(access, 2212, typed);
            KitControl<QPushButton>(access, 2069)->click();
        }
        KitType(access, 2212, " 192.168. ");
        QTest::keyClick(KitControl<QLineEdit>(access, 2212), ::Qt::Key_Return); // no OK by Enter
        EXPECT_EQ(0, d.result());
        KitControl<QPushButton>(access, 2069)->click();
        KitType(access, 2212, "127.0.0.1");
        KitControl<QPushButton>(access, 2069)->click();
        KitSetChecked(access, 2196, true);
        KitScreenshot(&sheet, "settings_service_access");
        sheet.SetActivePage(2);
        QWidget* limits = sheet.Page(2);
        EXPECT_EQ("3", KitControl<QLineEdit>(limits, 1009)->text());
        KitType(limits, 1009, "900");
        KitType(limits, 1011, "500");
        KitScreenshot(&sheet, "settings_service_limits");
        return PressButton(d, 1);
    });
    view.SetupSelected();
    EXPECT_EQ((QStringList{KitString(62898), KitString(62898)}), messages.Texts());
    const std::string request = transport.LastRequest("10214");
    const Fields expected = {{"bindip", "127.0.0.0"},
                             {"port", "2525"},
                             {"action", "1"},
                             {"autorun", "1"},
                             {"maxconnectnum", "10"},
                             {"timeout", "3600"},
                             {"control", "1"},
                             {"accessip", "10.;127.0.0.1;192.168."},
                             {"maxconnectsperip", "900"},
                             {"ipconnectspermin", "200"},
                             {"unlimitedip", "10.0.0.9"}};
    EXPECT_EQ(expected, KitRequestFields(KitRequestField(request, "smtp")));
    EXPECT_EQ(3, transport.Count("10213"));
}

TEST_F(ServicesTest, TheAdminServiceHasNoLimitsTabAndItsOwnClamps) {
    CSysService view(&connection);
    Show(view);
    Select(view, "ADMIN");
    transport.Expect("10213", AllServices());
    transport.Expect("10214", CScriptedTransport::Reply("success"));
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CServiceConfigDlg&>(d);
        QWidget* basic = sheet.Page(0);
        EXPECT_EQ(2, sheet.PageCount());
        EXPECT_FALSE(KitControl<QCheckBox>(basic, 2214)->isEnabled());
        KitType(basic, 1003, "100");
        KitControl<CKitUpDown>(basic, 1001)->StepBy(1); // the arrows stay inside 2-100
        EXPECT_EQ("100", KitControl<QLineEdit>(basic, 1003)->text());
        KitType(basic, 1003, "500");
        KitType(basic, 1004, "30");
        KitType(basic, 2134, "0");
        EXPECT_EQ(-1, PressButton(d, 1)); // port 0 refused, the dialog stays
        KitControl<QPushButton>(basic, 3)->click();
        EXPECT_EQ("6000", KitControl<QLineEdit>(basic, 2134)->text());
        return PressButton(d, 1);
    });
    view.SetupSelected();
    EXPECT_EQ((QStringList{KitString(61565)}), messages.Texts());
    const Fields expected = {{"bindip", "127.0.0.1"},  {"port", "6000"},  {"action", "1"},  {"autorun", "1"},
                             {"maxconnectnum", "100"}, {"timeout", "60"}, {"control", "0"}, {"accessip", ""}};
    EXPECT_EQ(expected, KitRequestFields(KitRequestField(transport.LastRequest("10214"), "admin")));
}

TEST_F(ServicesTest, DefaultPortsAndTheHttpBodyWithoutLimits) {
    for (const auto& [name, port] : std::vector<std::pair<QString, int>>{
             {"ftp", 6021}, {"vexo", 6060}, {"HTTPSSL", 6443}, {"imap4ssl", 993}, {"other", 0}})
        EXPECT_EQ(port, DefaultServicePort(name)) << name.toStdString();
    CServiceConfigDlg dialog("http");
    CXmlDoc service;
    service.SetDoc("<http><port>6080</port><maxconnectsperip>4</maxconnectsperip></http>");
    dialog.LoadService(service);
    script.Then([](CKitDialog& d) { return PressButton(d, 1); });
    ASSERT_EQ(QDialog::Accepted, KitExec(dialog));
    CAdminRequest request(102, 14);
    dialog.WriteBody(request);
    const Fields fields = KitRequestFields(KitRequestField(request.Bare(), "http"));
    ASSERT_EQ(8u, fields.size());
    EXPECT_EQ((std::pair<std::string, std::string>{"bindip", "0.0.0.0"}), fields[0]);
    EXPECT_EQ((std::pair<std::string, std::string>{"action", "0"}), fields[2]); // stopped: no restart
}

// The admin port moves only when the restarted service answered on it.
TEST_F(ServicesTest, TheAdminPortFollowsOnlyARestartThatAnswered) {
    struct Case {
        bool restart;
        bool answers;
        int portAfter;
        int message;
    } cases[] = {{true, true, 6100, 0},
                 {true, false, 6000, SysText::AdminPortNoAnswer},
                 {false, true, 6000, SysText::AdminPortAfterRestart}};
    for (const Case& c : cases) {
        connection.port = 6000;
        messages.Clear();
        CSysService view(&connection);
        Show(view);
        Select(view, "ADMIN");
        transport.Expect("10213", AllServices());
        transport.Expect("10214", CScriptedTransport::Reply("success"));
        if (c.restart)
            transport.Expect("10213", c.answers ? AllServices() : std::string());
        transport.Expect("10213", AllServices());
        script.Then([&](CKitDialog& d) {
            KitType(static_cast<CKitSheet&>(d).Page(0), 2134, "6100");
            KitSetChecked(static_cast<CKitSheet&>(d).Page(0), 2210, c.restart);
            return PressButton(d, 1);
        });
        view.SetupSelected();
        EXPECT_EQ(c.portAfter, connection.port) << c.restart << c.answers;
        if (c.message)
            EXPECT_EQ(KitString(c.message, "6100", "6000"), messages.Last());
        else
            EXPECT_TRUE(messages.boxes.empty());
        EXPECT_EQ(0u, transport.Pending());
    }
}

TEST_F(ServicesTest, SetupReportsAMissingServiceAndAFailedSave) {
    CSysService view(&connection);
    Show(view);
    Select(view, "FTP");
    transport.Expect("10213", CScriptedTransport::Reply("success", Service("smtp", "")));
    view.SetupSelected();
    EXPECT_EQ(KitString(KitText::NoResponse), messages.Last());
    EXPECT_EQ(0, script.Opened());
    transport.Expect("10213", CScriptedTransport::Reply("The database can't open!"));
    view.SetupSelected();
    EXPECT_EQ(KitString(KitText::OperationFailed), messages.Last());
    transport.Expect("10213", AllServices());
    transport.Expect("10214", CScriptedTransport::Reply("Updated the database is failure!"));
    script.Then([](CKitDialog& d) { return PressButton(d, 1); });
    view.SetupSelected();
    EXPECT_EQ(KitString(KitText::OperationFailed), messages.Last());
    EXPECT_EQ(4, transport.Count("10213")); // no refresh after the failure
}

} // namespace
