#include "platform/netinfo.h"

#include <arpa/inet.h>
#include <fstream>
#include <netdb.h>
#include <sstream>
#include <unistd.h>

namespace platform {

std::vector<std::string> ReadResolverNameServers(const std::filesystem::path& file) {
    std::vector<std::string> servers;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        if (!(words >> keyword >> address) || keyword != "nameserver")
            continue;
        in_addr parsed{};
        if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1)
            servers.push_back(address);
    }
    return servers;
}

std::string GetCanonicalHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0')
        return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    std::string host = name;
    if (::getaddrinfo(name, nullptr, &hints, &result) == 0) {
        if (result && result->ai_canonname && result->ai_canonname[0])
            host = result->ai_canonname;
        ::freeaddrinfo(result);
    }
    return host;
}

} // namespace platform
