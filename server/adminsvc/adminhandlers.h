// The handlers of the admin modules, and the reply and request helpers they share.
#pragma once

#include <functional>
#include <string>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "common/configfile.h"

#include "server/adminsvc/admindispatch.h"

// Shown in place of a stored password, hash or recovery answer; sent back in
// a change, it keeps the stored value.
constexpr const char* AdminSecretPlaceholder = "********";

// "protocol" with "result" success or failure.
void ReplyResult(CXmlDoc& reply, bool ok);
// The reply of an add: success, failure, or "exist" and the store's code.
void ReplyAddResult(CXmlDoc& reply, int code);
// "protocol" holding the table markup; the reply stays empty when the markup
// cannot be parsed.
void ReplyTable(CXmlDoc& reply, const std::string& markup);
// The markup with the data of every element named in secrets replaced by the placeholder.
std::string HideSecrets(const std::string& markup, std::initializer_list<const char*> secrets);

// Every child of "protocol" in document order, with its decoded text.
void ForEachRequestField(CXmlDoc& request,
                         const std::function<void(const std::string& tag, const std::string& data)>& visit);
// A name for a new account, alias, group or administrator: at most 64
// characters, a safe file name, and none of the characters that separate
// addresses and list entries.
bool IsValidNewName(std::string_view name);
// An empty name (the primary domain) or a domain of domain.cfg.
bool IsHostedDomain(const std::string& domain);

// Whether a field of this name holds a stored password form ("{md5}..."):
// set as it stands, it would store a hash the sender knows instead of a
// password. Only a system administrator's account import sends those.
bool SendsStoredPasswordForm(CXmlDoc& request, std::string_view field);

// Decimal number of a request field; text that is not a number reads as 0.
long long RequestNumber(const std::string& text);

// Services (module 102).
void AdminListServices(AdminRequest& r);
void AdminSaveServices(AdminRequest& r);
void AdminControlServices(AdminRequest& r);

// Domains, domain aliases and the primary domain (modules 103, 106, 122).
void AdminGetDomain(AdminRequest& r);
void AdminRecalculateDomainStorage(AdminRequest& r);
void AdminListDomains(AdminRequest& r);
void AdminAddDomain(AdminRequest& r);
void AdminDeleteDomain(AdminRequest& r);
void AdminModifyDomain(AdminRequest& r);
void AdminListDomainAliases(AdminRequest& r);
void AdminAddDomainAlias(AdminRequest& r);
void AdminDeleteDomainAlias(AdminRequest& r);
void AdminGetPrimaryDomain(AdminRequest& r);
// Pushes the domains and aliases of domain.cfg into the running services;
// false when system.cfg cannot be read (nothing changed then).
bool RefreshDomainLists();
// Adds the "everyone" group of a domain unless it exists.
void EnsureEveryoneGroup(const std::string& domain, int type);

// Accounts (module 104).
void AdminGetUser(AdminRequest& r);
void AdminListUsers(AdminRequest& r);
void AdminAddUser(AdminRequest& r);
void AdminDeleteUser(AdminRequest& r);
void AdminModifyUser(AdminRequest& r);

// Account usage (module 104).
void AdminGetUserUsage(AdminRequest& r);
void AdminRecountUserUsage(AdminRequest& r);
void AdminEmptyMailbox(AdminRequest& r);
void AdminEmptyNetStore(AdminRequest& r);

// User aliases, groups and memberships (modules 105, 107, 119).
void AdminListGroups(AdminRequest& r);
void AdminAddGroup(AdminRequest& r);
void AdminDeleteGroup(AdminRequest& r);
void AdminModifyGroup(AdminRequest& r);
void AdminListUserAliases(AdminRequest& r);
void AdminAddUserAlias(AdminRequest& r);
void AdminDeleteUserAlias(AdminRequest& r);
void AdminModifyUserAlias(AdminRequest& r);
void AdminLookupUsers(AdminRequest& r);
void AdminListUserGroups(AdminRequest& r);
void AdminAddGroupMember(AdminRequest& r);
void AdminDeleteGroupMember(AdminRequest& r);
// Whether the ";"-separated list holds the address as one whole piece (any case).
bool IsAddressInList(std::string_view address, std::string_view list);

// Administrators, passwords and NT accounts (modules 126, 124, 104.11.20).
void AdminAddAdminUser(AdminRequest& r);
void AdminDeleteAdminUser(AdminRequest& r);
void AdminModifyAdminUser(AdminRequest& r);
void AdminGetAdminUser(AdminRequest& r);
void AdminListAdminUsers(AdminRequest& r);
void AdminChangePassword(AdminRequest& r);
void AdminListNtUsers(AdminRequest& r);

// Settings shown with their secrets hidden: the placeholder sent back in a
// save keeps the stored value (elements matched by tag and position).
void HideReplySecrets(CXmlDoc& reply, std::initializer_list<const char*> secrets);
void RestoreSecrets(CXmlDoc& request, CConfigFile& store, std::string_view section,
                    std::initializer_list<const char*> secrets);
// The whole element database/<name> of a store, "" when missing.
std::string StoreSectionMarkup(CConfigFile& store, const char* name);
// Adds a child at the end of "protocol".
void AppendReplyChild(CXmlDoc& reply, std::string_view name, std::string_view data);
// Whether "protocol" has a child of this name, empty or not.
bool HasRequestField(CXmlDoc& request, std::string_view name);
// Makes the request hold one child of "protocol" of this name with this data.
void SetRequestField(CXmlDoc& request, std::string_view name, std::string_view data);
// Removes the children of "protocol" of this name that hold the placeholder:
// a change then keeps the stored secret.
void DropPlaceholders(CXmlDoc& request, std::initializer_list<const char*> secrets);
// Gives the request's key a decimal id that no record of the table holds: the
// sent one when free, else the next free number after it (or after now), so
// that two records added in one second get two ids.
void AssignFreeId(CConfigFile& store, std::string_view table, std::string_view key, CXmlDoc& request);

// SMTP options, internet connection and backup settings (modules 108, 110, 115).
void AdminGetSmtpOptions(AdminRequest& r);
void AdminSaveSmtpOptions(AdminRequest& r);
void AdminGetInternet(AdminRequest& r);
void AdminSaveInternet(AdminRequest& r);
void AdminTestProxy(AdminRequest& r);
void AdminGetBackupSettings(AdminRequest& r);
void AdminSaveBackupSettings(AdminRequest& r);

// The requests of the scheduled tasks, outside POP3 accounts and ETRN
// servers (modules 111, 112, 113; system administrators only).
std::vector<AdminRequestEntry> ScheduledTaskCommands();
std::vector<AdminRequestEntry> Pop3AccountCommands();
std::vector<AdminRequestEntry> EtrnServerCommands();

// Advanced settings, monitoring and signing rules (module 118).
void AdminGetAdvanced(AdminRequest& r);
void AdminSaveAdvanced(AdminRequest& r);
void AdminListMonitorRules(AdminRequest& r);
void AdminListSignRules(AdminRequest& r);
void AdminAddMonitorRule(AdminRequest& r);
void AdminAddSignRule(AdminRequest& r);

// Certificates (module 128).
void AdminCreateCertificate(AdminRequest& r);
void AdminDeleteCertificates(AdminRequest& r);
void AdminViewCertificate(AdminRequest& r);
void AdminListCertificates(AdminRequest& r);
void AdminUseServerCertificate(AdminRequest& r);
void AdminImportCertificate(AdminRequest& r);
void AdminExportCertificate(AdminRequest& r);

// Public contacts of the address book (module 129).
void AdminAddContact(AdminRequest& r);
void AdminDeleteContacts(AdminRequest& r);
void AdminModifyContact(AdminRequest& r);
void AdminListContacts(AdminRequest& r);
