// The server's life cycle as the tray window drives it. Every call runs on
// the window's thread and returns the state to show.
#pragma once

#include "trayui/traytexts.h"

// Networking, configuration, start-all when AutoRun is on, then the admin
// check; Running or Stopped.
TrayState StartTrayServer();

// The Start/Stop command: stop-all when the admin listener runs, else
// configuration and start-all (networking is not started again) followed by
// the admin check.
TrayState ToggleTrayServer();

// Stop-all, the end of every remaining thread, networking off.
void ShutdownTrayServer();

// Runs the setup wizard to its end when domain.cfg holds no domain.
void RunWizardWhenNoDomain();
