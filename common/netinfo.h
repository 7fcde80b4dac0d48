#pragma once

// Network information of this machine.

#include <netinet/in.h>

#include <string>
#include <string_view>

// The machine's DNS servers as dotted addresses joined by ";"; "" when none is configured.
std::string GetSystemDnsServers();

// This machine's host name (its canonical name when the resolver knows one), at most 64
// characters; "unknown" when none can be had. Never empty.
std::string GetLocalHostName();

// The address to connect to: a dotted IPv4 address as it stands, a name as
// its first IPv4 address, with the port. False when the name cannot be
// resolved.
bool ResolveIPv4Address(const std::string& host, int port, sockaddr_in& out);

// Whether a listener may bind the dotted IPv4 address: 0.0.0.0 (every
// address) or a unicast one. Multicast, broadcast (the limited one and each
// interface's), the rest of 0.0.0.0/8 and the reserved 240.0.0.0/4 would
// bind and listen where no client can reach. Whether the machine holds the
// address is left to the bind.
bool IsListenableIpv4Address(std::string_view text);
