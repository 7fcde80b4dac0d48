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

CTrayWindow::CTrayWindow() {
    UseServerLanguageName();
    m_options = m_menu.addAction(QString(), this, &CTrayWindow::Options);
    m_administration = m_menu.addAction(QString(), this, &CTrayWindow::Administration);
    m_menu.addSeparator();
    m_startStop = m_menu.addAction(QString(), this, &CTrayWindow::StartStop);
    m_startStop->setCheckable(true);
    m_menu.addSeparator();
    m_about = m_menu.addAction(QString(), this, &CTrayWindow::About);
    m_menu.addSeparator();
    m_exit = m_menu.addAction(QString(), this, &CTrayWindow::Exit);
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
    LoadTrayMenuTexts(m_texts);
    bool running = IsRunning(RunningFlag::Admin);
    m_options->setText(QString::fromStdString(m_texts.options));
    m_administration->setText(QString::fromStdString(m_texts.administration));
    m_startStop->setText(QString::fromStdString(running ? m_texts.stopdorvex : m_texts.startdorvex));
    m_startStop->setChecked(running);
    m_about->setText(QString::fromStdString(m_texts.aboutsystem));
    m_exit->setText(QString::fromStdString(m_texts.exitsystem));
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
