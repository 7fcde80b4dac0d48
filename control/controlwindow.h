// Sorvic's tray icon: the server's state, its menu, the first run of the
// setup wizard and the 1.5-second watch of the state.
#pragma once

#include <QMenu>
#include <QObject>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>
#include <vector>

#include "control/servicecontrol.h"
#include "trayui/traymenu.h"
#include "trayui/traytexts.h"

class QAction;

class CControlWindow : public QObject {
    Q_OBJECT
  public:
    explicit CControlWindow(std::unique_ptr<IServiceControl> control);
    ~CControlWindow() override;

    // Shows the icon, starts the server when AutoRun asks for it, starts the
    // wizard when no domain exists, and starts the watch.
    void Start();

    QMenu& Menu() { return m_menu; }
    ServerState State() const { return m_state; }
    QString Tip() const { return m_icon.toolTip(); }
    QAction* StartStopAction() const { return m_items.StartStop(); }
    bool WizardRunning() const { return m_wizard.state() != QProcess::NotRunning; }
    IServiceControl& Control() { return *m_control; }

    // The tip for a state: the system name and the state, at most 63 characters.
    static QString TipFor(ServerState state);

  signals:
    // The wizard of the first run has ended and the server was restarted as asked.
    void WizardFinished();
    // Exit was confirmed; the program ends.
    void Leaving();

  public slots:
    void RefreshMenu();
    void StartStop();
    void Administration();
    void About();
    void Options();
    // Asks whether the running server should stop too, then leaves.
    void Exit();
    // Updates the icon from the server's state.
    void Watch();

  protected:
    // The question of Exit; Yes stops the server, No leaves it running,
    // Cancel stays. Tests answer it themselves.
    virtual int AskStopOnExit();
    virtual void ShowAdminError();
    // Says why the first-run check cannot tell whether a domain exists.
    virtual void ShowDomainFileProblem(const std::string& problem);

  private:
    bool RunSetupWizard();
    void AfterWizard();
    void ShowState(ServerState state);

    std::unique_ptr<IServiceControl> m_control;
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QAction* m_controls;
    CTrayMenu m_items;
    QTimer m_timer;
    QProcess m_wizard;
    ServerState m_state = ServerState::Busy;
    bool m_startAfterStop = false;
    std::vector<pid_t> m_launched;
};
