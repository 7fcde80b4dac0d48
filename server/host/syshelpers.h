// Helpers of the host that deal with other processes.
#pragma once

#include <string>

// Window class names of the suite's programs.
extern const char* const ServerWindowClass;  // the stand-alone server
extern const char* const ControlWindowClass; // Sorvic
extern const char* const AdminWindowClass;   // Admin

// Starts the program named by the registry value AdminProg; nobody waits.
bool StartAdminProgram();
// Whether domain.cfg holds at least one domain.
bool HasDomains();
// Runs the setup wizard to its end, then learns the primary domain it made.
bool RunInitializers();
// Asks the program that owns the window class to close.
bool CloseWindowByClass(const std::string& className);

// Prepares the port-owner lookup; 1 when it is available.
int EnablePortOwnerLookup();
// The line naming the holder of a TCP port, "" when the lookup is off.
std::string DescribePortOwner(int port);
