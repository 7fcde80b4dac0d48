// The items the tray menus of the server and of the controller share:
// Options, Administration, Start/Stop, About and Exit, in the current
// language.
#pragma once

#include <functional>

#include "trayui/traytexts.h"

class QAction;
class QMenu;
class QObject;

struct TrayMenuActions {
    std::function<void()> options, administration, startStop, about, exit;
};

class CTrayMenu {
  public:
    // Appends the items to menu; each calls its action while context lives.
    CTrayMenu(QMenu& menu, QObject* context, const TrayMenuActions& actions);

    // Reloads the texts from the language file and marks the Start/Stop
    // item for a running server.
    void Refresh(bool running);
    QAction* StartStop() const { return m_startStop; }

  private:
    QAction* m_options;
    QAction* m_administration;
    QAction* m_startStop;
    QAction* m_about;
    QAction* m_exit;
    TrayMenuTexts m_texts;
};
