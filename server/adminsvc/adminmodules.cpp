// The complete table of admin requests. A request whose handler is still
// empty is answered as an invalid command; each family of handlers fills its
// own entries.
#include <initializer_list>

#include "common/accounts/pubmbox.h"
#include "server/adminsvc/admincommandhandler.h"
#include "server/adminsvc/admindispatch.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/adminsvc/adminrange.h"
#include "server/adminsvc/admintable.h"
#include "server/foundation/serverstate.h"
#include "server/queue/content/contentsettings.h"
#include "server/queue/content/filterconfig.h"
#include "server/queue/notices/monitorconfig.h"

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
AdminRequestEntry Checked(int code, int sub, AdminHandler handler, AdminRangeCheck check) {
    return {code, sub, std::move(handler), S::Checked, {}, std::move(check)};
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

// A method of the command handler, on an object made for the request.
template <bool (CAdminCommandHandler::*Method)(CXmlDoc&, CXmlDoc&)> AdminHandler Command() {
    return [](AdminRequest& r) {
        CAdminCommandHandler handler;
        (handler.*Method)(r.request, r.reply);
    };
}
template <bool (CAdminCommandHandler::*Method)(CXmlDoc&, std::string&)> AdminHandler RawCommand() {
    return [](AdminRequest& r) {
        CAdminCommandHandler handler;
        (handler.*Method)(r.request, r.rawReply);
    };
}

void SystemStatus(AdminRequest& r) {
    std::string status;
    CAdminCommandHandler().BuildSystemStatus(status);
    SetAdminResultElement(r.reply, "success");
    CXmlDoc elements;
    elements.SetDoc("<status>" + status + "</status>");
    elements.ResetPos();
    if (elements.FindElem("status"))
        while (elements.FindChildElem())
            r.reply.AddChildElem(elements.GetChildTagName(), elements.GetChildData());
}

// Everyone lists public mailboxes; a domain administrator sees his own.
AdminRequestEntry PublicMailboxListing() {
    AdminRequestEntry entry = List(15, 0, PublicMailboxes<&CPublicMailboxList::ListMailboxes>());
    entry.filter = FilterPublicMailboxes;
    return entry;
}

using TableOperation = bool (CAdminTable::*)(std::string_view, std::string_view);

// One table command on a store made for the request.
template <class Store> AdminHandler Record(TableOperation operation, const char* table, const char* key) {
    return [operation, table, key](AdminRequest& r) {
        Store store;
        (CAdminTable(&store, &r.request, &r.reply).*operation)(table, key);
    };
}

// A save whose result the dispatcher writes.
template <bool (CAdminCommandHandler::*Method)(CXmlDoc&, CXmlDoc&)> AdminHandler Saved() {
    return [](AdminRequest& r) {
        CAdminCommandHandler handler;
        bool ok = (handler.*Method)(r.request, r.reply);
        ReplyResult(r.reply, ok);
    };
}

// A changed rule applies to the next message, not only after the queue's next scan.
AdminHandler ReloadingFilters(AdminHandler change) {
    return [change = std::move(change)](AdminRequest& r) {
        change(r);
        LoadContentCheckLists();
    };
}

std::vector<AdminRequestEntry> FilterCommands() {
    return {
        Sys(10, 0, ReloadingFilters(Record<CFilterConfig>(&CAdminTable::AddRecord, "filter", "filtername"))),
        Sys(11, 0,
            ReloadingFilters(Record<CFilterConfig>(&CAdminTable::DeleteRecord, "filter", "filtername"))),
        Sys(12, 0,
            ReloadingFilters(Record<CFilterConfig>(&CAdminTable::ModifyRecord, "filter", "filtername"))),
        Sys(13, 0, Record<CFilterConfig>(&CAdminTable::GetRecord, "filter", "filtername")),
        Sys(14, 0, ReloadingFilters(Saved<&CAdminCommandHandler::SaveFilterOrder>())),
        Sys(15, 0, Record<CFilterConfig>(&CAdminTable::GetRecord, "filter", ""))};
}

// The monitoring (11) or signing (12) rules: a domain administrator's own
// rules are those whose mailboxes all lie in his range.
std::vector<AdminRequestEntry> MailRuleCommands(int code, const MailRuleTable& rules, AdminHandler list,
                                                AdminHandler add) {
    auto record = [&](TableOperation operation) {
        return Record<CMonitorConfig>(operation, rules.table, rules.key);
    };
    AdminRequestEntry listing = List(code, 15, std::move(list));
    listing.filter = FilterMailRules(rules);
    return {Checked(code, 10, std::move(add), MayAddMailRule(rules)),
            Checked(code, 11, record(&CAdminTable::DeleteRecord), MayDeleteMailRules(rules)),
            Checked(code, 12, record(&CAdminTable::ModifyRecord), MayChangeMailRule(rules)),
            Checked(code, 13, record(&CAdminTable::GetRecord), MayChangeMailRule(rules)), std::move(listing)};
}

std::vector<AdminRequestEntry> AdvancedCommands() {
    std::vector<AdminRequestEntry> entries = {Sys(10, 13, AdminGetAdvanced), Sys(10, 14, AdminSaveAdvanced),
                                              Sys(10, 18, Command<&CAdminCommandHandler::ClearDnsCache>())};
    for (auto&& list : {MailRuleCommands(11, MonitorRules, AdminListMonitorRules, AdminAddMonitorRule),
                        MailRuleCommands(12, SignRules, AdminListSignRules, AdminAddSignRule)})
        entries.insert(entries.end(), list.begin(), list.end());
    return entries;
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
         // Domains are added and deleted by system administrators; the
         // recount only recomputes every domain's figures from its accounts.
         {Dom(10, 13, AdminGetDomain, named), Any(10, 14, AdminRecalculateDomainStorage),
          List(10, 15, AdminListDomains), Sys(11, 10, AdminAddDomain), Sys(11, 11, AdminDeleteDomain),
          Dom(11, 12, AdminModifyDomain, DomainChangeDomains)}},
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
         // An alias domain brings a new domain name to the server.
         {List(10, 15, AdminListDomainAliases), Sys(11, 10, AdminAddDomainAlias),
          Sys(11, 11, AdminDeleteDomainAlias)}},
        {107,
         "user alias operation, code=%d:%d",
         true,
         {List(10, 15, AdminListUserAliases), Dom(11, 10, AdminAddUserAlias, account),
          Dom(11, 11, AdminDeleteUserAlias, account), Dom(11, 12, AdminModifyUserAlias, account)}},
        {108,
         "smtp operation, code=%d:%d",
         true,
         {Sys(10, 13, AdminGetSmtpOptions), Sys(10, 14, AdminSaveSmtpOptions)}},
        {109, "filter operation, code=%d", false, FilterCommands()},
        {110,
         "internet operation, code=%d",
         false,
         {Sys(13, 0, AdminGetInternet), Sys(14, 0, AdminSaveInternet), Sys(22, 0, AdminTestProxy)}},
        {111, "schedule operation, code=%d", false, ScheduledTaskCommands()},
        {112, "pop3 operation, code=%d", false, Pop3AccountCommands()},
        {113, "etrn operation, code=%d", false, EtrnServerCommands()},
        {115,
         "backup operation, code=%d",
         false,
         {Sys(10, 0, Command<&CAdminCommandHandler::BackupNow>()),
          Sys(11, 0, Command<&CAdminCommandHandler::DeleteBackup>()),
          Sys(12, 0, Command<&CAdminCommandHandler::RestoreFromBackup>()), Sys(13, 0, AdminGetBackupSettings),
          Sys(14, 0, AdminSaveBackupSettings)}},
        {116, nullptr, false, {Sys(15, 0, SystemStatus)}},
        {117,
         "log operation, code=%d:%d",
         true,
         {Sys(10, 13, RawCommand<&CAdminCommandHandler::GetLogFile>()),
          Sys(10, 15, RawCommand<&CAdminCommandHandler::ListLogFiles>()),
          Sys(11, 11, Command<&CAdminCommandHandler::DeleteLogFile>()),
          Sys(11, 16, Command<&CAdminCommandHandler::EmptyLogFile>())}},
        {118, "advanced operation, code=%d:%d", true, AdvancedCommands()},
        {119,
         "group member operation, code=%d:%d",
         true,
         {Dom(10, 13, AdminLookupUsers, ParamentDomains), List(10, 15, AdminListUserGroups),
          Dom(11, 10, AdminAddGroupMember, Fields({"groupdomain"})),
          Dom(11, 11, AdminDeleteGroupMember, Fields({"groupdomain"}))}},
        {120,
         "mail queue operation, code=%d",
         false,
         {Sys(11, 0, Command<&CAdminCommandHandler::DeleteQueuedMessage>()),
          Sys(13, 0, RawCommand<&CAdminCommandHandler::GetQueuedMessage>()),
          Sys(15, 0, Command<&CAdminCommandHandler::ListMailQueue>()),
          Sys(16, 0, Command<&CAdminCommandHandler::ClearMailQueue>())}},
        {121,
         "mail status operation, code=%d",
         false,
         {Sys(13, 0, Command<&CAdminCommandHandler::GetStatistics>())}},
        {122, "get primary domain operation, code=%d", false, {Any(13, 0, AdminGetPrimaryDomain)}},
        {123,
         "update language operation, code=%d",
         false,
         {Sys(14, 0, Command<&CAdminCommandHandler::SetLanguage>())}},
        {124, "chgpassword operation, code=%d", false, {{14, 0, AdminChangePassword, S::Self}}},
        {125,
         "antivirus operation, code=%d",
         false,
         {Sys(13, 0, Command<&CAdminCommandHandler::GetAntiVirusSetup>()),
          Sys(14, 0, Command<&CAdminCommandHandler::SaveAntiVirusSetup>()),
          Sys(16, 0, [](AdminRequest& r) { CAdminCommandHandler().SendVirusTestMail(r.request, r.reply); })}},
        {126,
         "admin user operation, code=%d",
         false,
         {Sys(10, 0, AdminAddAdminUser), Sys(11, 0, AdminDeleteAdminUser), Sys(12, 0, AdminModifyAdminUser),
          Sys(13, 0, AdminGetAdminUser), Sys(15, 0, AdminListAdminUsers)}},
        {127,
         "sms setup operation, code=%d",
         false,
         {Sys(13, 0, Command<&CAdminCommandHandler::GetSmsSetup>()),
          Sys(14, 0, Saved<&CAdminCommandHandler::SaveSmsSetup>()),
          Sys(16, 0, Command<&CAdminCommandHandler::SendTestSms>())}},
        {128,
         "SSL cert operation, code=%d",
         false,
         {Sys(10, 0, AdminCreateCertificate), Sys(11, 0, AdminDeleteCertificates),
          Sys(13, 0, AdminViewCertificate), Sys(15, 0, AdminListCertificates),
          Sys(19, 0, AdminUseServerCertificate), Sys(20, 0, AdminImportCertificate),
          Sys(21, 0, AdminExportCertificate)}},
        {129,
         "public contact operation, code=%d",
         false,
         {Sys(10, 0, AdminAddContact), Sys(11, 0, AdminDeleteContacts), Sys(12, 0, AdminModifyContact),
          Any(15, 0, AdminListContacts)},
         RequireDirectory},
        {130,
         "public mailbox operation, code=%d",
         false,
         {Checked(10, 0, PublicMailboxes<&CPublicMailboxList::AddMailbox>(), MayAddPublicMailbox),
          Checked(11, 0, PublicMailboxes<&CPublicMailboxList::DeleteMailbox>(), MayDeletePublicMailboxes),
          Checked(12, 0, PublicMailboxes<&CPublicMailboxList::ModifyMailbox>(), MayModifyPublicMailbox),
          PublicMailboxListing()}},
        {131,
         "vexo queue operation, code=%d",
         false,
         {Sys(11, 0, Command<&CAdminCommandHandler::DeleteSmsQueueEntry>()),
          Sys(15, 0, Command<&CAdminCommandHandler::ListSmsQueue>()),
          Sys(16, 0, Command<&CAdminCommandHandler::ClearSmsQueue>())}},
    };
    return table;
}

} // namespace

const std::vector<AdminModule>& AdminModuleTable() {
    static const std::vector<AdminModule> table = BuildTable();
    return table;
}
