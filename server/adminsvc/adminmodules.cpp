// The complete table of admin requests. A request whose handler is still
// empty is answered as an invalid command; each family of handlers fills its
// own entries.
#include <initializer_list>

#include "common/accounts/pubmbox.h"
#include "server/adminsvc/admindispatch.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/foundation/serverstate.h"

namespace {

using S = AdminScope;

// The domain of the object a request names (nameless: the primary domain).
std::vector<std::string> ObjectDomain(CXmlDoc& request) {
    return {RequestField(request, "domain")};
}

// The domains of these fields, as the handlers read them.
AdminDomainReader Fields(std::initializer_list<const char*> names) {
    std::vector<std::string> list(names.begin(), names.end());
    return [list](CXmlDoc& request) {
        std::vector<std::string> domains;
        for (const std::string& name : list)
            domains.push_back(RequestField(request, name));
        return domains;
    };
}

std::vector<std::string> MailboxDomain(CXmlDoc& request) {
    return {RequestMailbox(request).domain};
}

// A domain change that renames the primary domain touches that domain too.
std::vector<std::string> DomainChangeDomains(CXmlDoc& request) {
    std::vector<std::string> domains = {RequestField(request, "domain")};
    if (std::atoi(RequestField(request, "modifymaindomain").c_str()) != 0)
        domains.emplace_back();
    return domains;
}

std::vector<std::string> ParamentDomains(CXmlDoc& request) {
    std::vector<std::string> domains;
    for (const AdminObjectName& account : ParamentAccounts(request))
        domains.push_back(account.domain);
    return domains;
}

AdminRequestEntry Sys(int code, int sub = 0, AdminHandler handler = {}) {
    return {code, sub, std::move(handler), S::System};
}
AdminRequestEntry Dom(int code, int sub, AdminHandler handler, AdminDomainReader domains) {
    return {code, sub, std::move(handler), S::Domains, std::move(domains)};
}
AdminRequestEntry List(int code, int sub, AdminHandler handler) {
    return {code, sub, std::move(handler), S::List};
}
AdminRequestEntry Any(int code, int sub = 0, AdminHandler handler = {}) {
    return {code, sub, std::move(handler), S::Anyone};
}

std::vector<AdminRequestEntry> SysCodes(std::initializer_list<int> codes) {
    std::vector<AdminRequestEntry> entries;
    for (int code : codes)
        entries.push_back(Sys(code));
    return entries;
}

// The address book needs the local directory server.
bool RequireDirectory(AdminRequest& request) {
    if (IsRunning(RunningFlag::LdapServer))
        return false;
    SetAdminResultElement(request.reply, "81");
    return true;
}

template <void (CPublicMailboxList::*Operation)()> AdminHandler PublicMailboxes() {
    return [](AdminRequest& r) {
        CPublicMailboxList list(&r.request, &r.reply);
        (list.*Operation)();
    };
}

std::vector<AdminModule> BuildTable() {
    const AdminDomainReader account = ObjectDomain;
    const AdminDomainReader mailbox = MailboxDomain;
    const AdminDomainReader named = Fields({"domainname"});
    std::vector<AdminModule> table = {
        {102,
         "service operation, code=%d",
         false,
         {Sys(13, 0, AdminListServices), Sys(14, 0, AdminSaveServices), Sys(17, 0, AdminControlServices)}},
        {103,
         "domain operation, code=%d:%d",
         true,
         {Dom(10, 13, AdminGetDomain, named), Sys(10, 14, AdminRecalculateDomainStorage),
          List(10, 15, AdminListDomains), Dom(11, 10, AdminAddDomain, DomainChangeDomains),
          Dom(11, 11, AdminDeleteDomain, named), Dom(11, 12, AdminModifyDomain, DomainChangeDomains)}},
        {104,
         "user operation, code=%d:%d",
         true,
         {Dom(10, 13, AdminGetUser, account), Dom(10, 14, AdminGetUserUsage, mailbox),
          List(10, 15, AdminListUsers), Dom(11, 10, AdminAddUser, account),
          Dom(11, 11, AdminDeleteUser, account), Dom(11, 12, AdminModifyUser, account),
          Dom(11, 14, AdminRecountUserUsage, mailbox), Dom(11, 16, AdminEmptyMailbox, mailbox),
          Dom(11, 17, AdminEmptyNetStore, mailbox), Sys(11, 20, AdminListNtUsers)}},
        {105,
         "group operation, code=%d:%d",
         true,
         {List(10, 15, AdminListGroups), Dom(11, 10, AdminAddGroup, account),
          Dom(11, 11, AdminDeleteGroup, account), Dom(11, 12, AdminModifyGroup, account)}},
        {106,
         "domain alias operation, code=%d:%d",
         true,
         {List(10, 15, AdminListDomainAliases),
          Dom(11, 10, AdminAddDomainAlias, Fields({"aliasdomain", "realdomain"})),
          Dom(11, 11, AdminDeleteDomainAlias, Fields({"aliasdomain"}))}},
        {107,
         "user alias operation, code=%d:%d",
         true,
         {List(10, 15, AdminListUserAliases), Dom(11, 10, AdminAddUserAlias, account),
          Dom(11, 11, AdminDeleteUserAlias, account), Dom(11, 12, AdminModifyUserAlias, account)}},
        {108, "smtp operation, code=%d:%d", true, {Sys(10, 13), Sys(10, 14)}},
        {109, "filter operation, code=%d", false, SysCodes({10, 11, 12, 13, 14, 15})},
        {110, "internet operation, code=%d", false, SysCodes({13, 14, 22})},
        {111, "schedule operation, code=%d", false, SysCodes({10, 11, 12, 13, 15})},
        {112, "pop3 operation, code=%d", false, SysCodes({10, 11, 12, 13, 15})},
        {113, "etrn operation, code=%d", false, SysCodes({10, 11, 12, 13, 15})},
        {115, "backup operation, code=%d", false, SysCodes({10, 11, 12, 13, 14})},
        {116, nullptr, false, SysCodes({15})},
        {117, "log operation, code=%d:%d", true, {Sys(10, 13), Sys(10, 15), Sys(11, 11), Sys(11, 16)}},
        {118,
         "advanced operation, code=%d:%d",
         true,
         {Sys(10, 13), Sys(10, 14), Sys(10, 18), Sys(11, 10), Sys(11, 11), Sys(11, 12), Sys(11, 13),
          Sys(11, 15), Sys(12, 10), Sys(12, 11), Sys(12, 12), Sys(12, 13), Sys(12, 15)}},
        {119,
         "group member operation, code=%d:%d",
         true,
         {Dom(10, 13, AdminLookupUsers, ParamentDomains), List(10, 15, AdminListUserGroups),
          Dom(11, 10, AdminAddGroupMember, Fields({"groupdomain"})),
          Dom(11, 11, AdminDeleteGroupMember, Fields({"groupdomain"}))}},
        {120, "mail queue operation, code=%d", false, SysCodes({11, 13, 15, 16})},
        {121, "mail status operation, code=%d", false, SysCodes({13})},
        {122, "get primary domain operation, code=%d", false, {Any(13, 0, AdminGetPrimaryDomain)}},
        {123, "update language operation, code=%d", false, SysCodes({14})},
        {124, "chgpassword operation, code=%d", false, {{14, 0, AdminChangePassword, S::Self}}},
        {125, "antivirus operation, code=%d", false, SysCodes({13, 14, 16})},
        {126,
         "admin user operation, code=%d",
         false,
         {Sys(10, 0, AdminAddAdminUser), Sys(11, 0, AdminDeleteAdminUser), Sys(12, 0, AdminModifyAdminUser),
          Sys(13, 0, AdminGetAdminUser), Sys(15, 0, AdminListAdminUsers)}},
        {127, "sms setup operation, code=%d", false, SysCodes({13, 14, 16})},
        {128, "SSL cert operation, code=%d", false, SysCodes({10, 11, 13, 15, 19, 20, 21})},
        {129,
         "public contact operation, code=%d",
         false,
         {Sys(10, 0, AdminAddContact), Sys(11, 0, AdminDeleteContacts), Sys(12, 0, AdminModifyContact),
          Any(15, 0, AdminListContacts)},
         RequireDirectory},
        {130,
         "public mailbox operation, code=%d",
         false,
         {{10, 0, PublicMailboxes<&CPublicMailboxList::AddMailbox>(), S::System},
          {11, 0, PublicMailboxes<&CPublicMailboxList::DeleteMailbox>(), S::System},
          {12, 0, PublicMailboxes<&CPublicMailboxList::ModifyMailbox>(), S::System},
          {15, 0, PublicMailboxes<&CPublicMailboxList::ListMailboxes>(), S::Anyone}}},
        {131, "vexo queue operation, code=%d", false, SysCodes({11, 15, 16})},
    };
    return table;
}

} // namespace

const std::vector<AdminModule>& AdminModuleTable() {
    static const std::vector<AdminModule> table = BuildTable();
    return table;
}
