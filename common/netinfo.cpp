#include "common/netinfo.h"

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
