#include "server/tray/traywindow.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>

#include "common/branding.h"
#include "common/threads.h"
#include "server/foundation/serverstate.h"
#include "server/host/syshelpers.h"
#include "trayui/aboutdialog.h"
#include "server/tray/optionsdialog.h"
#include "server/tray/traycontrol.h"
#include "server/tray/traylanguage.h"
#include "trayui/trayicons.h"

CTrayWindow::CTrayWindow()
    : m_items(m_menu, this,
              {[this] { Options(); }, [this] { Administration(); }, [this] { StartStop(); },
               [this] { About(); }, [this] { Exit(); }}) {
    UseServerLanguageName();
    connect(&m_menu, &QMenu::aboutToShow, this, &CTrayWindow::RefreshMenu);
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, &CTrayWindow::Activated);
    connect(&m_timer, &QTimer::timeout, [] { ReapFinishedThreads(); });
    SetState(TrayState::Initializing);
}

CTrayWindow::~CTrayWindow() {
    Shutdown();
}

void CTrayWindow::Start() {
    SetState(TrayState::Initializing);
    m_icon.show();
    SetState(StartTrayServer());
    RunWizardWhenNoDomain();
    m_timer.start(5000);
}

void CTrayWindow::Shutdown() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    SetState(TrayState::Shutting);
    m_timer.stop();
    ShutdownTrayServer();
    m_icon.hide();
}

void CTrayWindow::RefreshMenu() {
    m_items.Refresh(IsRunning(RunningFlag::Admin));
}

void CTrayWindow::StartStop() {
    SetState(TrayState::Busy);
    SetState(ToggleTrayServer());
}

void CTrayWindow::Administration() {
    if (!StartAdminProgram())
        QMessageBox::critical(nullptr, QString::fromStdString(ServerBranding().systemname),
                              QString::fromStdString(StartAdminErrorText()));
}

void CTrayWindow::About() {
    CAboutDialog dialog;
    dialog.exec();
}

void CTrayWindow::Options() {
    COptionsDialog dialog;
    dialog.exec();
}

void CTrayWindow::Exit() {
    Shutdown();
    QCoreApplication::quit();
}

void CTrayWindow::SetState(TrayState state) {
    m_state = state;
    m_icon.setIcon(TrayIcon(state));
    m_icon.setToolTip(QString::fromStdString(TrayTip(state)));
}

void CTrayWindow::Activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick)
        Administration();
}
