// The names the suite's programs find each other by: the server, Sorvic and
// Admin each claim a window class (a pid file in the lock folder).
#pragma once

#include <string>

extern const char* const ServerWindowClass;  // the stand-alone server
extern const char* const ControlWindowClass; // Sorvic
extern const char* const AdminWindowClass;   // Admin

// The server's class for this program folder: one server per program
// folder, so that several folders can run side by side on one machine.
std::string ServerInstanceClass();
