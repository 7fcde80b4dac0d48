// What the rest of the server calls when accounts change: each keeps the
// account's public entry in step with its stored record and does nothing
// while the directory server is not running. Failures are not reported: the
// account change stands either way.
#pragma once

#include <string>
#include <string_view>

#include "server/addressbook/ldapaddressbook.h"

struct UserRecord;

// After an account was added or changed: an account that chose to be public
// gets its entry added or replaced, any other loses it.
void PublishAccountEntry(const UserRecord& user);
// After an account was deleted (by an administrator or as unused); true
// when an entry was removed.
bool RemoveAccountEntry(const std::string& name, const std::string& domain);

// The uid naming an account's entry: the name, with "@" and the domain when
// the domain is not the primary one (any case).
std::string AccountUid(const std::string& name, const std::string& domain, const std::string& primary);
// The userPassword an account publishes for binds, in a form the directory
// verifies and never the clear text; "" for none (no password, or a stored
// form that cannot be carried over).
std::string PublishedPassword(std::string_view stored);
LdapAttributes AccountAttributes(const UserRecord& user, const std::string& primary);
