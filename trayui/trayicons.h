// The icons of the tray: running, stopped and busy (starting, stopping or
// shutting down), drawn here so that no image file has to ship.
#pragma once

#include <QIcon>

#include "trayui/traytexts.h"

QIcon TrayIcon(TrayState state);
