// Which process holds a local TCP or UDP port, read from /proc.
#pragma once

#include <string>
#include <sys/types.h>

enum class PortProtocol { Tcp = 1, Udp = 2 };

// The id of a process with a socket bound to the local port, 0 when none is
// found (or the caller may not see the owner's descriptors). TCP counts
// listening sockets only. With an address, only sockets bound to it or to
// every address count (and every socket when the address is "" or a
// wildcard).
pid_t FindPortOwnerPid(int port, PortProtocol protocol, const std::string& address = "");

// Whether the process holds a listening TCP socket on the port, as above.
bool ProcessListensOn(pid_t pid, int port, const std::string& address = "");

// The executable name of the process, "" when it cannot be read.
std::string GetProcessNameById(pid_t pid);
