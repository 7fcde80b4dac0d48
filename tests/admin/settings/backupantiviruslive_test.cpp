// The backup and anti-virus views against the real server in a program folder of the test's
// own: a backup made, listed and deleted after the question; the settings saved through the
// views and read back from system.cfg and antivirus.cfg.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>

#include "../liveviewtest.h"
#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/antivirusview.h"
#include "admin/settings/attachfilter.h"
#include "admin/settings/backupview.h"
#include "admin/settings/settingsviews.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

class BackupAntiVirusLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterSettingsViews();
        server = new adminpeers::DorvexServer;
        server->Write("antivirus.cfg",
                      "<database>\r\n<antivirusengine>\r\n<item><name>Scanner</name><exepath>/bin/true"
                      "</exepath><commandline>%TEMPDIR%</commandline><found>FOUND</found><notfound>OK"
                      "</notfound></item>\r\n</antivirusengine>\r\n</database>\r\n");
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        MustConnect("root", adminpeers::DorvexServer::kRootPassword);
    }
};

std::vector<std::string> BackupFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (std::filesystem::exists(folder / "backup"))
        for (const auto& entry : std::filesystem::directory_iterator(folder / "backup"))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(BackupAntiVirusLiveTest, ABackupIsMadeListedAndDeletedAfterTheQuestion) {
    CSystemBackupView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    CDataBackupPage* page = view.DataPage();
    KitControl<QComboBox>(view.Page(1), 1227)->setEditText("live-%Y");
    page->OnBackup();
    ASSERT_EQ(KitString(61661), messages.Last()) << server->Read("output.log");
    const std::string name =
        ExpandBackupFormat("live-%Y", QDateTime::currentDateTime()).toStdString() + "_conf.zip";
    ASSERT_EQ(1, page->FileList()->RowCount());
    EXPECT_EQ(QString::fromStdString(name), page->FileList()->Row(0)->text(0));
    EXPECT_EQ(std::vector<std::string>{name}, BackupFiles(server->Folder()));
    view.resize(640, 560);
    view.SelectPage(1);
    KitScreenshot(&view, "backup_data_live");

    // Cancel keeps the file; OK deletes it.
    page->FileList()->SelectRows({0});
    messages.answers = {QMessageBox::Cancel};
    page->OnDelete();
    EXPECT_EQ(std::vector<std::string>{name}, BackupFiles(server->Folder()));
    messages.answers = {QMessageBox::Ok};
    page->OnDelete();
    EXPECT_EQ(KitString(61665), messages.Last());
    EXPECT_TRUE(BackupFiles(server->Folder()).empty());
    EXPECT_EQ(0, page->FileList()->RowCount());

    // The schedule is stored in days and read back in weeks.
    KitSetChecked(view.Page(1), 1187, true);
    KitType(view.Page(1), 1188, "2");
    KitSelect(view.Page(1), 1189, 1);
    ASSERT_TRUE(view.Apply()) << messages.Last().toStdString();
    const std::string system = server->Read("system.cfg");
    EXPECT_NE(std::string::npos, system.find("<intervaltime>14</intervaltime>")) << system;
    view.Refresh();
    EXPECT_EQ("2", KitControl<QLineEdit>(view.Page(1), 1188)->text());
    EXPECT_EQ(1, KitControl<QComboBox>(view.Page(1), 1189)->currentIndex());
}

TEST_F(BackupAntiVirusLiveTest, TheAntiVirusSettingsAndFilterListAreStoredWhereTheServerReadsThem) {
    CAntiVirusView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    QWidget* engine = view.Page(0);
    KitSetChecked(engine, 1129, true);
    KitControl<QComboBox>(engine, 1125)->setCurrentIndex(0); // fills the product's settings
    EXPECT_EQ("/bin/true", KitControl<QLineEdit>(engine, 1127)->text());
    KitType(engine, 1128, "--scan %TEMPDIR%");
    script.Then([](CKitDialog& dialog) {
        KitControl<QComboBox>(&dialog, 1154)->setEditText("*.scr");
        KitType(&dialog, 2149, "screen savers");
        KitSetChecked(&dialog, 2137, true);
        return PressButton(dialog, 1);
    });
    static_cast<CAttachFilterPage*>(view.Page(1))->OnAdd();
    KitSetChecked(view.Page(1), 1129, true);
    ASSERT_TRUE(view.Apply()) << messages.Last().toStdString();

    const std::string system = server->Read("system.cfg");
    for (const char* stored :
         {"<active>1</active>", "<name>Scanner</name>", "<commandline>--scan %TEMPDIR%</commandline>",
          "<attachfilter>1</attachfilter>"})
        EXPECT_NE(std::string::npos, system.find(stored)) << stored << "\n" << system;
    const std::string antivirus = server->Read("antivirus.cfg");
    EXPECT_NE(std::string::npos, antivirus.find("<commandline>--scan %TEMPDIR%</commandline>")) << antivirus;
    EXPECT_NE(std::string::npos, antivirus.find("<pattern>*.scr</pattern>")) << antivirus;

    CAntiVirusView again(&connection);
    again.Refresh();
    EXPECT_EQ("--scan %TEMPDIR%", KitControl<QLineEdit>(again.Page(0), 1128)->text());
    EXPECT_EQ(1, static_cast<CAttachFilterPage*>(again.Page(1))->List()->rowCount());
}

// The virus test: the server writes its test mail, hands its parts to the configured scanner
// and reports what the scanner found.
TEST_F(BackupAntiVirusLiveTest, TheVirusTestMailReachesTheScannerAndIsReportedCaught) {
    const std::filesystem::path folder = server->Folder();
    const std::filesystem::path script = folder / "scan.sh";
    server->Write("scan.sh",
                  "#!/bin/sh\ncp -r \"$1\" \"" + (folder / "scanned").string() +
                      "\"\nif grep -rq EICAR-STANDARD \"$1\"; then echo \"$1/eicar.com: Eicar-Test FOUND\"; "
                      "exit 1; fi\necho clean\nexit 0\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    CAntiVirusView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    QWidget* engine = view.Page(0);
    KitSetChecked(engine, 1129, true);
    KitControl<QRadioButton>(engine, 1152)->click();
    KitType(engine, 1127, QString::fromStdString(script.string()));
    KitType(engine, 1128, "%TEMPDIR%");
    KitType(engine, 1130, "FOUND");
    KitType(engine, 1131, "");
    messages.answers = {QMessageBox::Ok}; // save the changes first
    KitControl<QPushButton>(engine, 1137)->click();
    EXPECT_EQ((QStringList{KitString(61607), KitString(61606)}), messages.Texts())
        << server->Read("output.log");
    bool sawAttachment = false;
    if (std::filesystem::exists(folder / "scanned"))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "scanned"))
            sawAttachment |= entry.path().filename() == "eicar.com";
    EXPECT_TRUE(sawAttachment);
}

} // namespace
