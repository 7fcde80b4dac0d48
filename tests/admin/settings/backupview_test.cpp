// The system backup view offscreen against the scripted transport: the interval shown in the
// unit that holds it, the 115.14 body, the checks, the file list, and backup, restore and
// delete with their questions and messages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>

#include <QPushButton>

#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/backupview.h"
#include "admin/settings/settingsviews.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

std::string BackupReply(const std::string& mail, const std::string& data) {
    return CScriptedTransport::Reply("success", "<mailbackup>" + mail + "</mailbackup><databackup>" + data +
                                                    "</databackup>");
}

class BackupViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterSettingsViews(); }
    QWidget* Mail() { return view.Page(0); }
    QWidget* Data() { return view.Page(1); }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CFakeConnection connection;
    CSystemBackupView view{&connection};
};

TEST_F(BackupViewTest, TheIntervalIsShownInTheUnitThatHoldsItAndSentBackInDays) {
    struct Case {
        const char* stored;
        const char* shown;
        int unit;
    };
    const Case cases[] = {{"0", "0", 0},   {"14", "2", 1},  {"28", "4", 1},   {"30", "1", 2},
                          {"210", "7", 2}, {"10", "10", 0}, {"999", "999", 0}};
    for (const Case& c : cases) {
        transport.Expect(
            "11513", BackupReply("", std::string("<enabledatabackup>0</enabledatabackup><intervaltime>") +
                                         c.stored + "</intervaltime><lastbackuptime>123</lastbackuptime>"));
        view.Refresh();
        EXPECT_EQ(c.shown, KitControl<QLineEdit>(Data(), 1188)->text()) << c.stored;
        EXPECT_EQ(c.unit, KitControl<QComboBox>(Data(), 1189)->currentIndex()) << c.stored;
        view.MarkModified();
        transport.Expect("11514", CScriptedTransport::Reply("success"));
        ASSERT_TRUE(view.Apply());
        EXPECT_NE(std::string::npos, KitRequestField(transport.LastRequest("11514"), "databackup")
                                         .find(std::string("<intervaltime>") + c.stored + "</intervaltime>"));
    }
}

TEST_F(BackupViewTest, ApplySendsBothSectionsWithoutTheServersOwnTime) {
    transport.Expect(
        "11513",
        BackupReply("<enablemailbackup>1</enablemailbackup><backupto>1</backupto><backuptofolder>%Y"
                    "</backuptofolder><localbackupto>a@b.test</localbackupto>",
                    "<enabledatabackup>0</enabledatabackup><backuptype>1</backuptype><backupfilename>%Y-%m"
                    "</backupfilename><intervaltime>7</intervaltime><lastbackuptime>1700000000"
                    "</lastbackuptime><backupfilelist>2024-01_conf.zip:1704067200;odd</backupfilelist>"));
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_FALSE(KitControl<QLineEdit>(Mail(), 1170)->isEnabled()); // to folder
    EXPECT_TRUE(KitControl<QComboBox>(Mail(), 1227)->isEnabled());
    const QList<QStringList> rows = view.DataPage()->FileList()->Rows();
    ASSERT_EQ(2, rows.size());
    EXPECT_EQ("2024-01_conf.zip", rows[0][0]);
    EXPECT_EQ((QStringList{"odd", "--"}), rows[1]);
    EXPECT_EQ(ExpandBackupFormat("%Y", QDateTime::currentDateTime()),
              KitControl<QLineEdit>(Mail(), 1228)->text());

    KitSetChecked(Data(), 1187, true);
    KitType(Data(), 1188, "2");
    KitSelect(Data(), 1189, 1);
    transport.Expect("11514", CScriptedTransport::Reply("success"));
    ASSERT_TRUE(view.Apply());
    const auto fields = KitRequestFields(transport.LastRequest("11514"));
    ASSERT_EQ(2u, fields.size());
    EXPECT_EQ(
        "<enablemailbackup>1</enablemailbackup><localbackup>0</localbackup><remotebackup>0</remotebackup>"
        "<backupto>1</backupto><localbackupto>a@b.test</localbackupto><remotebackupto></remotebackupto>"
        "<backuptofolder>%Y</backuptofolder><subfolderbyaddress>0</subfolderbyaddress><subfolderbysendrecv>0"
        "</subfolderbysendrecv>",
        fields[0].second);
    EXPECT_EQ("<enabledatabackup>1</enabledatabackup><backuptype>1</backuptype><backupfilename>%Y-%m</"
              "backupfilename>"
              "<intervaltime>14</intervaltime>",
              fields[1].second);
    view.resize(640, 560);
    KitScreenshot(&view, "backup_mail");
    view.SelectPage(1);
    KitScreenshot(&view, "backup_data");
}

// "Set Backup Path" on either page shows the system options on the page of the folders.
TEST_F(BackupViewTest, SetBackupPathOpensTheSystemOptionsFolderPage) {
    KitControl<QPushButton>(Mail(), 1504)->click();
    KitControl<QPushButton>(Data(), 1504)->click();
    EXPECT_EQ((std::vector<int>{11, 11}), connection.selected);
    EXPECT_EQ((std::vector<int>{0, 0}), connection.pages);
}

TEST(BackupFileRows, TheDateFollowsTheDateOrderAndAnEntryWithoutTimeShowsDashes) {
    const QDate date =
        QDateTime::fromSecsSinceEpoch(1704110400).date(); // noon UTC: the same day nearly everywhere
    const QString text = "a_conf.zip:1704110400;;plain;b:x";
    const std::pair<int, QString> orders[] = {
        {0, date.toString("MM/dd/yyyy")}, {1, date.toString("dd/MM/yyyy")}, {2, date.toString("yyyy/MM/dd")}};
    for (const auto& [order, shown] : orders) {
        const QList<QStringList> rows = BackupFileRows(text, order);
        ASSERT_EQ(3, rows.size());
        EXPECT_EQ((QStringList{"a_conf.zip", shown}), rows[0]);
        EXPECT_EQ((QStringList{"plain", "--"}), rows[1]);
        EXPECT_EQ("b", rows[2][0]);
    }
}

TEST_F(BackupViewTest, ChecksRefuseBadMailboxesAndAMissingFrequencyWithoutChangingTheTab) {
    struct Case {
        bool toFolder;
        const char* local;
        const char* remote;
        bool autoBackup;
        const char* frequency;
        int message; // 0: sent
    };
    const Case cases[] = {
        {false, "not an address", "", false, "7", 61465},
        {false, "", "x@", false, "7", 61465},
        {true, "not an address", "", false, "7", 0},
        {false, "", "", false, "7", 0},
        {false, "", "", true, "0", 61659},
        {false, "", "", true, "", 61659},
        {false, "a@b.test", "c@d.test", true, "1", 0},
    };
    for (const Case& c : cases) {
        transport.Expect("11513", BackupReply("<enablemailbackup>0</enablemailbackup>", ""));
        view.Refresh();
        KitControl<QRadioButton>(Mail(), c.toFolder ? 1226 : 1225)->setChecked(true);
        KitControl<QLineEdit>(Mail(), 1170)->setText(c.local); // disabled while real-time backup is off
        KitControl<QLineEdit>(Mail(), 1169)->setText(c.remote);
        KitSetChecked(Data(), 1187, c.autoBackup);
        KitType(Data(), 1188, c.frequency);
        view.SelectPage(1);
        messages.Clear();
        transport.Expect("11514", CScriptedTransport::Reply("success"));
        EXPECT_EQ(c.message == 0, view.Apply()) << c.local << c.remote << c.frequency;
        EXPECT_EQ(c.message == 0 ? QStringList{} : QStringList{KitString(c.message)}, messages.Texts());
        EXPECT_EQ(1, view.Tabs()->currentIndex());
        if (c.message)
            EXPECT_EQ(0, transport.Count("11514"));
        transport.Clear();
    }
}

TEST_F(BackupViewTest, BackupRestoreAndDeleteReportEachOutcome) {
    transport.Expect("11513",
                     BackupReply("", "<backupfilename>%d</backupfilename><backupfilelist>a_conf.zip:1;"
                                     "b_conf.zip:2</backupfilelist>"));
    view.Refresh();
    CDataBackupPage* page = view.DataPage();

    // Backup now: the format as shown; a refused backup leaves the list; a reply without a
    // list keeps it too.
    KitControl<QRadioButton>(Data(), 1231)->setChecked(true);
    transport.Expect("11510", CScriptedTransport::Reply("failure"));
    page->OnBackup();
    EXPECT_EQ(
        (std::vector<std::pair<std::string, std::string>>{{"backuptype", "1"}, {"backupfilename", "%d"}}),
        KitRequestFields(transport.LastRequest("11510")));
    EXPECT_EQ(KitString(61662), messages.Last());
    EXPECT_EQ(2, page->FileList()->RowCount());
    transport.Expect("11510", CScriptedTransport::Reply("success"));
    page->OnBackup();
    EXPECT_EQ(KitString(61661), messages.Last());
    EXPECT_EQ(2, page->FileList()->RowCount());
    transport.Expect("11510",
                     CScriptedTransport::Reply("success", "<backupfilelist>c_conf.zip:3</backupfilelist>"));
    page->OnBackup();
    ASSERT_EQ(1, page->FileList()->RowCount());
    EXPECT_FALSE(view.IsModified());

    // Restore and delete: nothing selected, then the question answered Cancel, then OK.
    transport.Clear();
    messages.Clear();
    page->OnRestore();
    page->OnDelete();
    EXPECT_EQ((QStringList{KitString(61660), KitString(61660)}), messages.Texts());
    page->FileList()->SelectRows({0});
    messages.Clear();
    messages.answers = {QMessageBox::Cancel, QMessageBox::Cancel};
    page->OnRestore();
    page->OnDelete();
    EXPECT_TRUE(transport.Requests().empty());
    ASSERT_EQ(2u, messages.boxes.size());
    EXPECT_EQ(KitString(90900, "c_conf.zip"), messages.boxes[0].text);
    EXPECT_EQ(QMessageBox::Warning, messages.boxes[1].icon);

    struct Case {
        bool restore;
        std::string reply;
        int message;
    };
    const Case cases[] = {
        {true, CScriptedTransport::Reply("success"), 61663},
        {true, CScriptedTransport::Reply("failure"), 61664},
        {false, CScriptedTransport::Reply("failure"), 61666},
        {true, "<protocol></protocol>", KitText::NoResponse},
        {false, CScriptedTransport::Reply("success"), 61665},
    };
    for (const Case& c : cases) {
        messages.Clear();
        messages.answers = {QMessageBox::Ok};
        transport.Expect(c.restore ? "11512" : "11511", c.reply);
        c.restore ? page->OnRestore() : page->OnDelete();
        EXPECT_EQ(KitString(c.message), messages.Last());
        EXPECT_EQ("c_conf.zip",
                  KitRequestField(transport.LastRequest(c.restore ? "11512" : "11511"), "backupfilename"));
    }
    EXPECT_EQ(0, page->FileList()->RowCount()); // the deleted row went
}

} // namespace
