#include "common/netinfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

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
