#include "server/queue/servermail/addresschecks.h"

#include "common/mailtext.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "server/foundation/serverstate.h"

bool IsDomainInList(const std::string& text, const std::vector<std::string>& list) {
    if (text.empty())
        return false;
    // Takes a bare domain name as well as an address.
    const std::string domain = text.find('@') == std::string::npos ? text : AddressDomain(text);
    for (const auto& entry : list)
        if (EqualsNoCase(entry, domain))
            return true;
    return false;
}

namespace {
bool IsLocalDomainName(const std::string& text) {
    return IsDomainInList(text, GetServerNames().localDomainNames);
}
} // namespace
bool IsDomainAlias(const std::string& text) {
    return IsDomainInList(text, GetServerNames().domainAliasNames);
}
bool IsLocalAddress(const std::string& text) {
    return IsLocalDomainName(text) || IsDomainAlias(text);
}

bool MatchAddressList(const std::string& address, const std::vector<std::string>& patterns) {
    if (address.empty())
        return false;
    std::string primary = GetPrimaryDomain();
    std::string full = address.find('@') == std::string::npos ? address + "@" + primary : address;
    for (std::string pattern : patterns) {
        if (pattern.find('@') == std::string::npos)
            pattern += "@" + primary;
        if (MatchWildcard(full, pattern, true, true))
            return true;
    }
    return false;
}
