// The complete table of admin requests. A request whose handler is still
// empty is answered as an invalid command; each family of handlers fills its
// own entries.
#include <initializer_list>

#include "common/accounts/pubmbox.h"
#include "server/adminsvc/admindispatch.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/foundation/serverstate.h"

namespace {

using S = AdminScope;

// Every occurrence of the fields; a request naming none stands for the primary domain.
AdminDomainReader Fields(std::initializer_list<const char*> names) {
    std::vector<std::string> list(names.begin(), names.end());
    return [list](CXmlDoc& request) {
        std::vector<std::string> domains;
        for (const std::string& name : list)
            for (std::string& value : ProtocolFields(request, name))
                domains.push_back(std::move(value));
        if (domains.empty())
            domains.emplace_back();
        return domains;
    };
}

// The domains of address fields (after the first "@"; none: the primary domain).
AdminDomainReader AddressFields(const char* name) {
    return [name](CXmlDoc& request) {
        std::vector<std::string> domains;
        for (const std::string& address : ProtocolFields(request, name)) {
            size_t at = address.find('@');
            domains.push_back(at == std::string::npos ? std::string() : address.substr(at + 1));
        }
        if (domains.empty())
            domains.emplace_back();
        return domains;
    };
}

// A domain change that renames the primary domain touches that domain too.
std::vector<std::string> DomainChangeDomains(CXmlDoc& request) {
    std::vector<std::string> domains = Fields({"domain", "domainname"})(request);
    for (const std::string& flag : ProtocolFields(request, "modifymaindomain"))
        if (std::atoi(flag.c_str()) != 0)
            domains.emplace_back();
    return domains;
}

// The "domain" of every account pair under "parament".
std::vector<std::string> ParamentDomains(CXmlDoc& request) {
    std::vector<std::string> domains;
    request.ResetPos();
    if (request.FindElem("protocol") && request.FindChildElem("parament")) {
        request.IntoElem();
        while (request.FindChildElem()) {
            request.IntoElem();
            bool found = false;
            while (request.FindChildElem("domain")) {
                domains.push_back(request.GetChildData());
                found = true;
            }
            if (!found)
                domains.emplace_back();
            request.OutOfElem();
        }
    }
    request.ResetPos();
    return domains;
}

AdminRequestEntry Sys(int code, int sub = 0) {
    return {code, sub, {}, S::System};
}
AdminRequestEntry Dom(int code, int sub, AdminDomainReader domains) {
    return {code, sub, {}, S::Domains, std::move(domains)};
}
AdminRequestEntry List(int code, int sub = 0) {
    return {code, sub, {}, S::List};
}
AdminRequestEntry Any(int code, int sub = 0) {
    return {code, sub, {}, S::Anyone};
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
    const AdminDomainReader account = Fields({"domain"});
    const AdminDomainReader mailbox = AddressFields("userid");
    std::vector<AdminModule> table = {
        {102, "service operation, code=%d", false, SysCodes({13, 14, 17})},
        {103,
         "domain operation, code=%d:%d",
         true,
         {Dom(10, 13, Fields({"domain", "domainname"})), Sys(10, 14), List(10, 15),
          Dom(11, 10, DomainChangeDomains), Dom(11, 11, DomainChangeDomains),
          Dom(11, 12, DomainChangeDomains)}},
        {104,
         "user operation, code=%d:%d",
         true,
         {Dom(10, 13, account), Dom(10, 14, mailbox), List(10, 15), Dom(11, 10, account),
          Dom(11, 11, account), Dom(11, 12, account), Dom(11, 14, mailbox), Dom(11, 16, mailbox),
          Dom(11, 17, mailbox), Sys(11, 20)}},
        {105,
         "group operation, code=%d:%d",
         true,
         {List(10, 15), Dom(11, 10, account), Dom(11, 11, account), Dom(11, 12, account)}},
        {106,
         "domain alias operation, code=%d:%d",
         true,
         {List(10, 15), Dom(11, 10, Fields({"aliasdomain", "realdomain"})),
          Dom(11, 11, Fields({"aliasdomain", "realdomain"}))}},
        {107,
         "user alias operation, code=%d:%d",
         true,
         {List(10, 15), Dom(11, 10, account), Dom(11, 11, account), Dom(11, 12, account)}},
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
         {Dom(10, 13, ParamentDomains), List(10, 15), Dom(11, 10, Fields({"groupdomain"})),
          Dom(11, 11, Fields({"groupdomain"}))}},
        {120, "mail queue operation, code=%d", false, SysCodes({11, 13, 15, 16})},
        {121, "mail status operation, code=%d", false, SysCodes({13})},
        {122, "get primary domain operation, code=%d", false, {Any(13)}},
        {123, "update language operation, code=%d", false, SysCodes({14})},
        {124, "chgpassword operation, code=%d", false, {{14, 0, {}, S::Self}}},
        {125, "antivirus operation, code=%d", false, SysCodes({13, 14, 16})},
        {126, "admin user operation, code=%d", false, SysCodes({10, 11, 12, 13, 15})},
        {127, "sms setup operation, code=%d", false, SysCodes({13, 14, 16})},
        {128, "SSL cert operation, code=%d", false, SysCodes({10, 11, 13, 15, 19, 20, 21})},
        {129,
         "public contact operation, code=%d",
         false,
         {Sys(10), Sys(11), Sys(12), Any(15)},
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
