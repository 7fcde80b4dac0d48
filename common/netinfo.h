#pragma once

// Network information of this machine.

#include <string>

// The machine's DNS servers as dotted addresses joined by ";"; "" when none is configured.
std::string GetSystemDnsServers();

// This machine's host name (its canonical name when the resolver knows one), at most 64
// characters; "unknown" when none can be had. Never empty.
std::string GetLocalHostName();
