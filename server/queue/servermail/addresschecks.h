// Whether an address or domain is one of the server's own, and address
// patterns: the checks routing and the notices share.
#pragma once

#include <string>
#include <vector>

// Each takes a bare domain name as well as an address.
bool IsLocalAddress(const std::string& text);
bool IsDomainAlias(const std::string& text);
bool IsDomainInList(const std::string& text, const std::vector<std::string>& list);
// A pattern or address without a domain gets the primary domain.
bool MatchAddressList(const std::string& address, const std::vector<std::string>& patterns);
