// Configuration files of the outside programs (directory server, web server,
// spam checker), each generated from a template in the program folder by
// replacing %NAME% placeholders with the server's settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/serviceconfig.h"
#include "common/systemconfig.h"

// ldap/conf.tpl -> ldap/slapd.conf (readable by the server alone). Nothing is
// written without a root password or when the settings hold a value that
// cannot go into the file.
void WriteLdapServerConf(LdapSettings settings);
// http/httpd.tpl -> http/httpd.conf, from the "http" record.
void WriteWebServerConf(ServiceSettings settings);
// http/httpsd.tpl -> http/httpsd.conf, from the "httpssl" record.
void WriteSecureWebServerConf(ServiceSettings settings);
// SpamAssassin/ruleset/local.cf.tpl -> local.cf; both lists ";"-separated.
// Entries that are not addresses (white list) or networks (trusted list) are
// left out.
void WriteSpamRulesConf(std::string_view whiteList, std::string_view trustedList);
// SpamAssassin/spam.tpl -> SpamAssassin/spam.bat: the checker's argument
// vector, one word per line, run without a shell (see SpamCheckCommand).
void WriteSpamBatch();
// The words of SpamAssassin/spam.bat, empty when there is none.
std::vector<std::string> SpamCheckCommand();

// Building blocks, shared with the tests.
// "{SSHA}" form of a password: salted SHA-1, as slapd reads it.
std::string MakeSaltedPasswordHash(std::string_view password, std::string_view salt);
// The access block of the web server from the record's control and list;
// false when the list holds an entry that is not an address or prefix.
bool MakeWebAccessBlock(const ServiceSettings& settings, std::string& block);
// A distinguished name that can stand in a slapd.conf line.
bool IsSafeDistinguishedName(std::string_view dn);
// An address or network prefix ("10.0.0.", "192.168.1.0/24", "::1").
bool IsAddressOrPrefix(std::string_view entry);
