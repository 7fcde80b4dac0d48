// Helpers of the host that deal with other processes.
#pragma once

#include <string>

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
// The line naming the holder of a listening TCP port (on the address, or on
// every address), "" when the lookup is off.
std::string DescribePortOwner(int port, const std::string& address = "");

// The system's reason why the address and port cannot be bound now ("" when
// they can), found by trying.
std::string BindFailureReason(const std::string& address, int port);
// The lines of a bind that failed: "Error: <label> create exception (Bind)",
// the system's reason and the port's owner.
void LogBindFailure(const std::string& label, const std::string& address, int port);
