#include "server/mailstore/loginname.h"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

#include "common/accounts/domainconfig.h"
#include "common/stringexception.h"
#include "common/tcpsocket.h"

std::string CompleteLoginName(const CTcpSocket& connection, std::string name) {
    std::replace(name.begin(), name.end(), '#', '@');
    if (name.find('@') != std::string::npos)
        return name;
    sockaddr_in local{};
    std::string localAddress;
    try {
        connection.GetSockName(local);
        char text[INET_ADDRSTRLEN] = "";
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
            localAddress = text;
    } catch (const CStringException&) {
    }
    std::vector<DomainRecord> domains;
    if (localAddress.empty() || !CDomainConfig().GetAllDomains(domains))
        return name;
    std::string hostName;
    bool hostLooked = false;
    for (const DomainRecord& domain : domains) {
        bool match = !domain.directlyvisitip.empty() && domain.directlyvisitip == localAddress;
        if (!match && !domain.directlyvisiturl.empty()) {
            if (!hostLooked) {
                hostLooked = true;
                try {
                    hostName = CTcpSocket::GetHostByAddr(local);
                } catch (const CStringException&) {
                }
            }
            match = domain.directlyvisiturl == hostName;
        }
        if (match)
            return name + "@" + domain.domain;
    }
    return name;
}
