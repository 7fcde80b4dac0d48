#include "common/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>

#include "common/strutil.h"
#include "platform/netinfo.h"

std::string GetSystemDnsServers() {
    std::string joined;
    for (const auto& server : platform::ReadResolverNameServers()) {
        if (!joined.empty())
            joined += ';';
        joined += server;
    }
    return joined;
}

std::string GetLocalHostName() {
    std::string name = platform::GetCanonicalHostName().substr(0, 64);
    return name.empty() ? "unknown" : name;
}

bool ResolveIPv4Address(const std::string& host, int port, sockaddr_in& out) {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    if (IsDottedIPv4(host) && ::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    ::freeaddrinfo(result);
    return true;
}

bool IsListenableIpv4Address(std::string_view text) {
    in_addr parsed{};
    if (text.empty() || text.size() > 15 || inet_pton(AF_INET, std::string(text).c_str(), &parsed) != 1)
        return false;
    const uint32_t address = ntohl(parsed.s_addr);
    if (address == 0)
        return true;
    if ((address >> 24) == 0 || address >= 0xE0000000u)
        return false;
    // The network and broadcast addresses of the machine's own networks (127.255.255.255 among them).
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return true;
    bool usable = true;
    for (const ifaddrs* entry = list; entry && usable; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_netmask || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const uint32_t own = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        if (mask >= 0xFFFFFFFEu) // /31 and /32 networks have neither
            continue;
        const uint32_t network = own & mask;
        if (address != own && (address == network || address == (network | ~mask)))
            usable = false;
    }
    ::freeifaddrs(list);
    return usable;
}
