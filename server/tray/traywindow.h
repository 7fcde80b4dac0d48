// The tray icon of the stand-alone server with its menu, its dialogs and the
// 5-second timer that reaps finished threads.
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include "trayui/traymenu.h"
#include "trayui/traytexts.h"

class CTrayWindow : public QObject {
    Q_OBJECT
  public:
    CTrayWindow();
    ~CTrayWindow() override;

    // Shows the icon, starts the server, runs the setup wizard when no domain
    // exists and starts the timer.
    void Start();
    // Stops the server and hides the icon; runs once.
    void Shutdown();

    // The popup menu, refreshed before each display.
    QMenu& Menu() { return m_menu; }
    void RefreshMenu();
    TrayState State() const { return m_state; }
    QString Tip() const { return m_icon.toolTip(); }

  public slots:
    void StartStop();
    void Administration();
    void About();
    void Options();
    // Stops the server and leaves the event loop.
    void Exit();

  private:
    void SetState(TrayState state);
    void Activated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon m_icon;
    QMenu m_menu;
    CTrayMenu m_items;
    QTimer m_timer;
    TrayState m_state = TrayState::Initializing;
    bool m_shutDown = false;
};
