// The administration tool on a fresh install: the built-in administrator the wizard made
// opens every feature view of a server that only the installation prepared, and none of
// them reports a failure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "../client/adminpeers.h"
#include "../qtenvironment.h"
#include "admin/client/adminlogin.h"
#include "admin/domains/domainviews.h"
#include "admin/frame/adminapp.h"
#include "admin/frame/childframe.h"
#include "admin/frame/connectdlg.h"
#include "admin/frame/features.h"
#include "admin/frame/mainframe.h"
#include "admin/frame/messages.h"
#include "admin/kit/kittest.h"
#include "admin/mailsettings/mailsettingsviews.h"
#include "admin/monitor/monitorviews.h"
#include "admin/settings/settingsviews.h"
#include "admin/users/usersviews.h"
#include "common/registry.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

const std::string kKey = "SOFTWARE\\Zanth Quorvel\\Admin";

TEST(FreshInstallViewsTest, TheWizardsAdministratorOpensEveryViewWithoutAFailure) {
    // The directory runs as on a fresh `make run`: the public contacts live there.
    adminpeers::DorvexServer server({"ldap"});
    RegisterDomainViews();
    RegisterUserViews();
    RegisterSettingsViews();
    RegisterMailSettingsViews();
    RegisterMonitorViews();
    // Every message shown is recorded; the new certificate is trusted.
    std::vector<QString> texts;
    SetAdminMessageHook([&texts](const QString& text, QMessageBox::Icon) {
        if (text.contains("SHA-256 fingerprint"))
            return static_cast<int>(QMessageBox::Yes);
        texts.push_back(text);
        return static_cast<int>(QMessageBox::Ok);
    });
    EnsureRegistryKey(kKey);
    WriteRegistryString(kKey, "ShowDilaog", "0");
    netpeers::TempDir tool;
    CMailAdminApp app;
    ASSERT_TRUE(app.InitInstance(tool.Path(), false));
    CMainFrame* frame = app.MainFrame();
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, &server] {
        if (auto* dialog = dynamic_cast<CConnectDlg*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            dialog->findChild<QRadioButton*>("remoteHost")->click();
            dialog->findChild<QComboBox*>("hostList")->setEditText("127.0.0.1");
            dialog->findChild<QCheckBox*>("defaultPort")->setChecked(false);
            dialog->OnDefaultPort();
            dialog->findChild<QLineEdit*>("port")->setText(QString::number(server.Port()));
            dialog->findChild<QLineEdit*>("userName")->setText("admin");
            dialog->findChild<QLineEdit*>("password")
                ->setText(QString::fromStdString(server.AdminPassword()));
            dialog->findChild<QPushButton*>("ok")->click();
        }
    });
    timer->start();
    frame->OnConnect();
    ASSERT_EQ(1, frame->Children().size()) << (texts.empty() ? QString() : texts.front()).toStdString();
    CChildFrame* child = frame->ActiveChild();
    EXPECT_EQ("main.test", child->GetMainDomain());
    frame->resize(1100, 720);
    const std::filesystem::path screens = std::filesystem::path(DORVEX_BIN_DIR) / ".." / "screens";
    std::filesystem::create_directories(screens);
    for (const FeatureRecord& record : BuildFeatureRecords(0)) {
        if (record.featureIndex == kHelpFeature)
            continue;
        const size_t before = texts.size();
        child->SelectFeature(record.featureIndex);
        QApplication::processEvents();
        EXPECT_EQ(before, texts.size()) << record.caption.toStdString() << ": " << texts.back().toStdString();
        const QStringList cut = KitCutCaptions(child->widget());
        EXPECT_TRUE(cut.isEmpty()) << record.caption.toStdString() << ": " << cut.join(" | ").toStdString();
        frame->grab().save(QString::fromStdString(
            (screens / ("freshinstall-" + std::to_string(record.featureIndex) + ".png")).string()));
    }
    frame->close();
    QApplication::processEvents();
    EXPECT_TRUE(WaitForAdminLogouts(std::chrono::seconds(60)));
    SetAdminMessageHook(nullptr);
}

} // namespace
