#pragma once

// Network information of this machine.

#include <netinet/in.h>

#include <string>

// The machine's DNS servers as dotted addresses joined by ";"; "" when none is configured.
std::string GetSystemDnsServers();

// This machine's host name (its canonical name when the resolver knows one), at most 64
// characters; "unknown" when none can be had. Never empty.
std::string GetLocalHostName();

// The address to connect to: a dotted IPv4 address as it stands, a name as
// its first IPv4 address, with the port. False when the name cannot be
// resolved.
bool ResolveIPv4Address(const std::string& host, int port, sockaddr_in& out);
