// The system information page and the settings area's index pages offscreen: rows in their
// places whatever the reply's order, nothing asked for a domain administrator, and the index
// entries each administrator type gets.
#include <gtest/gtest.h>

#include <QListWidget>

#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/settingsviews.h"
#include "admin/settings/sysindexpages.h"
#include "admin/settings/sysinfoview.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

class SysInfoTest : public ::testing::Test {
  protected:
    void SetUp() override { RegisterSettingsViews(); }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CFakeConnection connection;
};

const QList<QStringList> kRows = {{"Total memory", "2048MB"},
                                  {"Free memory", ""},
                                  {"Total disk space of the system", "98.25GB"},
                                  {"Free disk space of the system", "12.50GB"},
                                  {"Total disk space of the mail store ", "1.00TB"},
                                  {"Free disk space of the mail store", "512.00KB"}};

TEST_F(SysInfoTest, RowsTakeTheirPlacesWhateverTheReplyOrder) {
    CSystemSetupView view(&connection);
    const std::string shuffled = CScriptedTransport::Reply(
        "success", "<mailstorediskfree>512.00KB</mailstorediskfree><systemdisktotal>98.25GB</systemdisktotal>"
                   "<other>x</other><memoryfree></memoryfree><mailstoredisktotal>1.00TB</mailstoredisktotal>"
                   "<memorytotal>2048MB</memorytotal><systemdiskfree>12.50GB</systemdiskfree>");
    const std::string ordered = CScriptedTransport::Reply(
        "success", "<memorytotal>2048MB</memorytotal><memoryfree></memoryfree><systemdisktotal>98.25GB"
                   "</systemdisktotal><systemdiskfree>12.50GB</systemdiskfree><mailstoredisktotal>1.00TB"
                   "</mailstoredisktotal><mailstorediskfree>512.00KB</mailstorediskfree>");
    transport.Expect("11615", ordered);
    view.Refresh();
    EXPECT_EQ(kRows, view.List()->Rows());
    KitScreenshot(&view, "settings_sysinfo");
    transport.Expect("11615", shuffled);
    view.Refresh(); // emptied first, never added to
    // Each row goes to its position, or to the end while the list is shorter.
    const QList<QStringList> shuffledRows = {kRows[5], kRows[2], kRows[0], kRows[1], kRows[4], kRows[3]};
    EXPECT_EQ(shuffledRows, view.List()->Rows());
    EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(SysInfoTest, FailuresKeepTheRowsAndADomainAdministratorIsAskedNothing) {
    CSystemSetupView view(&connection);
    transport.Expect("11615", CScriptedTransport::Reply("success", "<memorytotal>1MB</memorytotal>"));
    view.Refresh();
    const std::pair<std::string, QString> failures[] = {
        {CScriptedTransport::Reply("Insufficient rights"), "Insufficient rights"},
        {"<protocol><memorytotal>2MB</memorytotal></protocol>", KitString(KitText::NoResponse)}};
    for (const auto& [reply, message] : failures) {
        transport.Expect("11615", reply);
        view.Refresh();
        EXPECT_EQ(message, messages.Last());
        EXPECT_EQ((QList<QStringList>{{"Total memory", "1MB"}}), view.List()->Rows());
    }
    connection.userType = 1;
    view.Refresh();
    EXPECT_EQ(0, view.List()->RowCount());
    view.ShowSystemInfo(CScriptedTransport::Reply("success", "<memorytotal>1MB</memorytotal>"));
    EXPECT_EQ(0, view.List()->RowCount());
    EXPECT_EQ(3, transport.Count("11615"));
}

QStringList Entries(QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

TEST_F(SysInfoTest, IndexPagesFollowTheAdministratorType) {
    struct Case {
        int type;
        int systemSetup;
        QStringList advanced;
    } cases[] = {{0, 14, {"System Options", "Mail Monitoring", "Mail Signature"}},
                 {1, 3, {"Mail Monitoring", "Mail Signature"}},
                 {-1, 0, {"Mail Monitoring", "Mail Signature"}}};
    for (const Case& c : cases) {
        connection.userType = c.type;
        CSystemServiceView setup(&connection);
        CAdvanceSetupView advanced(&connection);
        setup.Refresh();
        advanced.Refresh();
        EXPECT_EQ(c.systemSetup, setup.List()->count()) << c.type;
        EXPECT_EQ(c.advanced, Entries(advanced.List())) << c.type;
    }
    connection.userType = 1;
    CSystemServiceView setup(&connection);
    setup.Refresh();
    EXPECT_EQ((QStringList{"Advanced Settings", "Public Mailbox", "Change Password"}), Entries(setup.List()));
    emit setup.List()->itemDoubleClicked(setup.List()->item(1));
    EXPECT_EQ(std::vector<int>{14}, connection.selected);
    CMailGateWayView gateway(&connection);
    gateway.Refresh();
    EXPECT_EQ((QStringList{"POP3 Download", "ETRN Download"}), Entries(gateway.List()));
    connection.userType = 0;
    setup.Refresh();
    setup.resize(460, 220);
    KitScreenshot(&setup, "settings_system_setup_index");
}

} // namespace
