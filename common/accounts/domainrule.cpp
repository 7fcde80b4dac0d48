#include "common/accounts/domainrule.h"

#include "common/accounts/userauthconfig.h"
#include "common/strutil.h"

namespace {

bool IsListed(const std::string& domain, const std::string& list) {
    if (domain.empty())
        return false;
    for (const auto& entry : SplitString(list, ";", true))
        if (EqualsNoCase(entry, domain))
            return true;
    return false;
}

} // namespace

bool DomainRuleAllows(const UserRecord& account, const std::string& otherAddress,
                      const std::string& ownAddress,
                      const std::function<bool(const std::string&)>& isLocalDomain) {
    const std::string domain = AddressDomain(otherAddress);
    switch (account.allowalldomain) {
    case 1:
        return isLocalDomain(domain);
    case 2:
        return IsListed(domain, account.extdomainlist);
    case 3:
        return isLocalDomain(domain) || IsListed(domain, account.extdomainlist);
    default:
        return ownAddress.find('@') == std::string::npos || (otherAddress.find('@') != std::string::npos &&
                                                             EqualsNoCase(AddressDomain(ownAddress), domain));
    }
}
