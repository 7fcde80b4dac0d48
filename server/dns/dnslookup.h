// DNS lookups over a list of servers, tried in order.
// Every lookup empties its output first and gives true when a server
// answered, possibly with an empty list; false when every server failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using DnsServerList = std::vector<std::string>;

// Addresses of the domain's mail exchangers in preference order. minTtl,
// when given, receives the smallest TTL of the MX records used. With
// maxExchangers (0: no limit), an answer naming more exchangers is not
// resolved at all: out stays empty and *tooMany is set.
bool ResolveMx(const DnsServerList& servers, const std::string& domain, std::vector<std::string>& out,
               uint32_t* minTtl = nullptr, size_t maxExchangers = 0, bool* tooMany = nullptr);
bool ResolveHostA(const DnsServerList& servers, const std::string& host, std::vector<std::string>& out);
bool ResolveTxt(const DnsServerList& servers, const std::string& name, std::vector<std::string>& out);
bool ResolvePtr(const DnsServerList& servers, const std::string& address, std::vector<std::string>& out);

// True when the address is listed in the zone; text gets the list's TXT
// explanation. failed, when given, is set when no server answered.
bool CheckDnsBlacklist(const DnsServerList& servers, const std::string& address, const std::string& zone,
                       std::string& text, bool* failed = nullptr);
bool CheckDnsWhitelist(const DnsServerList& servers, const std::string& address, const std::string& zone,
                       bool* failed = nullptr);

// "d.c.b.a" + suffix for the address "a.b.c.d"; "" when the result would
// be longer than 128 characters or the address is longer than 128.
std::string ReverseAddressName(const std::string& address, const std::string& suffix);

// Only digits and dots (an empty text too).
bool IsDottedNumber(const std::string& text);
