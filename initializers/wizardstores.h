// What the setup wizard reads and writes in the server's files beyond the
// account stores: the skeletons of a new program folder, the service and
// directory settings it tests, and its few changes to system.cfg and
// service.cfg. Every change holds the file's lock from a fresh load to its
// save, and a change that changes nothing writes nothing.
#pragma once

#include <string>
#include <string_view>

#include "common/serviceconfig.h"
#include "common/systemconfig.h"

// Writes domain.cfg, userauth.cfg, mailgroup.cfg and adminuser.cfg with
// their empty tables, and system.cfg with an empty root, where a file is
// missing or empty; files that exist stay as they are. A store that holds
// secrets and that every user may read becomes the owner's alone. False when
// one could not be written.
bool PrepareConfigFiles();

// The built-in system administrator's name.
inline constexpr const char* BuiltInAdministrator = "admin";

// Whether adminuser.cfg names any administrator.
bool HasAdministrator();

// Adds the built-in administrator with the password when adminuser.cfg names
// no administrator yet: 0 added, 1 an administrator exists (nothing changed),
// -1 the file could not be written.
int AddBuiltInAdministrator(const std::string& password);

// When the server's active certificate is the one it made for itself for
// another name, makes it again for the mail domain and the host name. True
// when it was made again.
bool RenewServerCertificate(const std::string& mailDomain, const std::string& hostName);

// The service's element of service.cfg; nothing is added to the file. False
// without service.cfg's "service" element. A missing element leaves port 0
// and an empty address, an empty address reads "0.0.0.0".
bool ReadServiceSettings(std::string_view name, ServiceSettings& out);

// ldapinfo of system.cfg as it stands; false when the section is missing.
bool ReadLdapInfo(LdapSettings& out);

// smtpoption/option: sendauth 1 or 0 and, when given, the bounce address;
// the elements are added where missing. True when system.cfg holds them.
bool SetSmtpAuthOptions(bool smtpAuth, const std::string& bounceAddress);

// internet/onlinemode 1: mail to other domains is sent out at once.
bool SetOnlineMode();

// Moves the server's own LDAP service to port 489; false when service.cfg
// has no ldap port or could not be written.
bool SetLdapServicePort();
