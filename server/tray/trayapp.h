// The stand-alone mode with a tray icon.
#pragma once

// A display (DISPLAY or WAYLAND_DISPLAY) is named in the environment.
bool TrayDisplayNamed();

// Runs the tray until Exit, SIGINT or SIGTERM and stores the exit code.
// False, with nothing started, when no display or no system tray is found:
// the caller then runs without a tray.
bool RunTrayMode(const char* programName, int& exitCode);
