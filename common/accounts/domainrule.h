// An account's rule for the domains it may exchange mail with (receive from,
// forward or send to), shared by local delivery and the calendar's mails.
#pragma once

#include <functional>
#include <string>

struct UserRecord;

// Whether the account's rule lets it exchange mail with otherAddress:
// allowalldomain 1 the server's local domains, 2 those of extdomainlist,
// 3 both, otherwise only the domain of ownAddress (anything when ownAddress
// has no domain). isLocalDomain tells the server's local domains.
bool DomainRuleAllows(const UserRecord& account, const std::string& otherAddress,
                      const std::string& ownAddress,
                      const std::function<bool(const std::string&)>& isLocalDomain);
