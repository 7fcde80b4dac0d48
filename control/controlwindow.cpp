#include "control/controlwindow.h"

#include <sys/wait.h>

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>

#include "common/branding.h"
#include "common/processsettings.h"
#include "control/controlsettings.h"
#include "control/optionsdialog.h"
#include "trayui/aboutdialog.h"
#include "trayui/trayicons.h"

namespace {

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

TrayState ShownAs(ServerState state) {
    switch (state) {
    case ServerState::Running:
        return TrayState::Running;
    case ServerState::Stopped:
        return TrayState::Stopped;
    default:
        return TrayState::Busy;
    }
}

} // namespace

namespace {

// Which server the menu acts on, as information only, above the shared items.
QAction* AddHeader(QMenu& menu, const std::string& server) {
    QAction* header = menu.addAction(Q("Controls " + server));
    header->setEnabled(false);
    menu.addSeparator();
    return header;
}

} // namespace

CControlWindow::CControlWindow(std::unique_ptr<IServiceControl> control)
    : m_control(std::move(control)), m_controls(AddHeader(m_menu, m_control->Describe())),
      m_items(m_menu, this,
              {[this] { Options(); }, [this] { Administration(); }, [this] { StartStop(); },
               [this] { About(); }, [this] { Exit(); }}) {
    connect(&m_menu, &QMenu::aboutToShow, this, &CControlWindow::RefreshMenu);
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            Administration();
    });
    connect(&m_timer, &QTimer::timeout, this, &CControlWindow::Watch);
    connect(&m_wizard, &QProcess::finished, this, &CControlWindow::AfterWizard);
    connect(&m_wizard, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A wizard that cannot be started leaves the server as it is.
        if (error == QProcess::FailedToStart)
            emit WizardFinished();
    });
    m_icon.setIcon(TrayIcon(TrayState::Initializing));
    m_icon.setToolTip(Q(TrayTip(TrayState::Initializing)));
    RefreshMenu();
}

CControlWindow::~CControlWindow() {
    // The desktop session ending, or any other end but Exit, leaves the
    // server running.
    m_timer.stop();
    if (m_wizard.state() != QProcess::NotRunning)
        m_wizard.waitForFinished(-1);
    for (pid_t pid : m_launched)
        ::waitpid(pid, nullptr, WNOHANG);
}

QString CControlWindow::TipFor(ServerState state) {
    if (state != ServerState::Unknown)
        return Q(TrayTip(ShownAs(state)));
    const std::string tail = " state is unknown";
    std::string name = ServerBranding().systemname;
    if (name.size() + tail.size() > 63)
        name = name.substr(0, 63 - tail.size() - 3) + "...";
    return Q(name + tail);
}

void CControlWindow::ShowState(ServerState state) {
    m_state = state;
    m_icon.setIcon(TrayIcon(ShownAs(state)));
    m_icon.setToolTip(TipFor(state));
}

void CControlWindow::Start() {
    m_icon.show();
    ServerState state = m_control->Query();
    if (ReadAutoRunFlag() && state == ServerState::Stopped)
        m_control->Start();
    ShowState(m_control->Query());
    // A domain file this user may not read is no sign of a first run.
    if (!HasDomainItem()) {
        if (std::string problem = DomainFileProblem(); problem.empty())
            RunSetupWizard();
        else
            ShowDomainFileProblem(problem);
    }
    m_timer.start(1500);
}

void CControlWindow::Watch() {
    std::erase_if(m_launched, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
    ShowState(m_control->Query());
    if (m_startAfterStop && m_state == ServerState::Stopped) {
        m_startAfterStop = false;
        if (ReadAutoRunFlag())
            m_control->Start();
        ShowState(m_control->Query());
        emit WizardFinished();
    }
}

bool CControlWindow::RunSetupWizard() {
    // Our own program by its full path, without arguments or a shell; the
    // icon goes on answering while the wizard runs.
    m_wizard.setProgram(Q((GetProgramFolder() / "Initializers").string()));
    m_wizard.setArguments({});
    m_wizard.setProcessChannelMode(QProcess::ForwardedChannels);
    m_wizard.start();
    return true;
}

void CControlWindow::AfterWizard() {
    // The server reads what the wizard wrote when it starts anew.
    ServerState state = m_control->Query();
    if (state == ServerState::Running && m_control->Stop()) {
        m_startAfterStop = true;
        ShowState(ServerState::Busy);
        return;
    }
    if (state == ServerState::Stopped && ReadAutoRunFlag())
        m_control->Start();
    ShowState(m_control->Query());
    emit WizardFinished();
}

void CControlWindow::RefreshMenu() {
    ShowState(m_control->Query());
    m_items.Refresh(m_state == ServerState::Running);
    // Without the right to see the server there is nothing to start or stop.
    m_items.StartStop()->setEnabled(m_state != ServerState::Unknown);
}

void CControlWindow::StartStop() {
    ShowState(ServerState::Busy);
    ServerState state = m_control->Query();
    if (state == ServerState::Running)
        m_control->Stop();
    else if (state == ServerState::Stopped)
        m_control->Start();
    ShowState(m_control->Query());
}

void CControlWindow::Administration() {
    pid_t pid = LaunchAdminTool();
    if (pid == 0)
        ShowAdminError();
    else
        m_launched.push_back(pid);
}

void CControlWindow::ShowAdminError() {
    QMessageBox::critical(nullptr, Q(ServerBranding().systemname), Q(StartAdminErrorText()));
}

void CControlWindow::ShowDomainFileProblem(const std::string& problem) {
    std::fprintf(stderr, "Sorvic: %s\n", problem.c_str());
    m_icon.showMessage(Q(ServerBranding().systemname), Q(problem), QSystemTrayIcon::Warning);
}

void CControlWindow::About() {
    CAboutDialog dialog;
    dialog.exec();
}

void CControlWindow::Options() {
    COptionsDlg dialog(*m_control);
    dialog.exec();
}

int CControlWindow::AskStopOnExit() {
    return QMessageBox::question(
        nullptr, Q(ServerBranding().systemname),
        Q("Stop " + ServerBranding().systemname + " as well?\nWith No the server goes on running."),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
}

void CControlWindow::Exit() {
    if (m_control->Query() == ServerState::Running) {
        int answer = AskStopOnExit();
        if (answer == QMessageBox::Cancel)
            return;
        if (answer == QMessageBox::Yes)
            m_control->Stop();
    }
    m_timer.stop();
    m_icon.hide();
    emit Leaving();
    QCoreApplication::quit();
}
