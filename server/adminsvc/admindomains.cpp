// Domains (module 103), domain aliases (module 106) and the primary domain
// (122.13), and how a change of the domain set reaches the running services.
#include <initializer_list>

#include "common/accounts/domainconfig.h"
#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/recordfields.h"
#include "common/accounts/userauthconfig.h"
#include "common/configkeys.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "common/systemconfig.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminvalues.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/pop3/pop3session.h"
#include "server/smtp/smtpsession.h"

namespace {

using recordfields::Field;
using R = DomainRecord;

// Stored, but not part of the get reply.
bool IsReplyField(const Field<R>& field) {
    return field.number != &R::addressnum && field.number != &R::everyonegroup;
}

// What a domain administrator may change of his domain; its limits, quotas,
// defaults and rights of new mailboxes are the system administrator's.
bool MayDomainAdminSet(const std::string& tag, const DomainRecord& stored) {
    static const char* const open[] = {"description",       "everyonegroup", "pubuserinfobyself",
                                       "pubuserinfoaccess", "adminmailbox",  "allowregister",
                                       "adminconfirm",      "sendnotifymail"};
    for (const char* name : open)
        if (tag == name)
            return true;
    // The catch-all mailbox, where the system administrator chose delivery to one.
    return tag == "defaultmailbox" && stored.allowforward == 1;
}

// Overlays the domain fields of the request but its name (tags compared
// exactly; the last occurrence wins); limited ones keeps as stored.
void OverlayDomainFields(CXmlDoc& request, DomainRecord& record, bool limited = false) {
    const DomainRecord stored = record;
    ForEachRequestField(request, [&](const std::string& tag, const std::string& data) {
        if (limited && !MayDomainAdminSet(tag, stored))
            return;
        for (const Field<R>& field : DomainRecordFields())
            if (tag == field.key && field.text != &R::domain)
                field.Set(record, data);
    });
}

// The type and the limits a domain stores, each within what it means.
bool DomainNumbersValid(CXmlDoc& request) {
    return RequestNumbersInRange(request, {{"type", 0, 1},
                                           {"maxmailboxquota", 0, MaxSize},
                                           {"minmailboxquota", 0, MaxSize},
                                           {"mailboxstorage", 0, MaxSize},
                                           {"mailboxtotal", 0, MaxSize},
                                           {"netstorestorage", 0, MaxSize},
                                           {"netstorequota", 0, MaxSize},
                                           {"expiretime", 0, LatestTime}});
}

bool IsValidNewDomain(const std::string& name) {
    // A label that begins or ends with "-" makes no host name.
    for (const std::string& label : SplitString(name, ".", false))
        if (label.starts_with('-') || label.ends_with('-'))
            return false;
    return name.size() <= 64 && IsValidDomainName(name);
}

// Stores the bounce address in system.cfg and makes it the running one.
bool SetBounceMailAddress(const std::string& address) {
    CSystemConfig config;
    CConfigEdit edit(config.GetPath());
    config.Load(true);
    CXmlDoc& doc = *config.GetDoc();
    if (!HasDatabase(doc)) {
        WriteLog(SystemLog, "Read system config file error!");
        return false;
    }
    bool saved = FindConfigPath(doc, {"smtpoption", "option"}) && doc.FindChildElem("bouncemailaddress") &&
                 doc.SetChildData(address) && config.Save();
    UpdateServerNames([&](ServerNames& names) { names.bounceMailAddress = address; });
    return saved;
}

} // namespace

bool RefreshDomainLists() {
    CSystemConfig config;
    if (!HasDatabase(*config.GetDoc())) {
        WriteLog(SystemLog, "Read system config file error!");
        return false;
    }
    CDomainConfig store;
    std::vector<DomainRecord> domains;
    std::vector<DomainAliasRecord> aliases;
    store.GetAllDomains(domains);
    store.GetAllDomainAliases(aliases);
    std::vector<std::string> domainNames, aliasNames;
    bool ntAuth = false;
    for (const DomainRecord& domain : domains) {
        domainNames.push_back(domain.domain);
        ntAuth = ntAuth || !domain.ntauthdomain.empty();
    }
    for (const DomainAliasRecord& alias : aliases)
        aliasNames.push_back(alias.aliasdomain);
    UpdateServerNames([&](ServerNames& names) {
        names.localDomainNames = domainNames;
        names.domainAliasNames = aliasNames;
        names.ntAuthDomainsInUse = ntAuth;
    });
    // The SMTP classes take their local domains, accepted hosts and NTLM
    // switch from the names just stored.
    ApplySmtpSettings();
    CPop3Session::EnableNtlmAuth(ntAuth ? 1 : 0);
    return true;
}

void EnsureEveryoneGroup(const std::string& domain, int type) {
    MailGroupRecord group;
    group.name = "everyone";
    group.domain = type == 0 ? domain : std::string();
    CMailGroupConfig store;
    if (!store.GroupExists(group.name, group.domain))
        store.AddGroup(group);
}

void AdminListDomains(AdminRequest& r) {
    CDomainConfig store;
    std::string markup;
    if (store.ListDomains(markup))
        ReplyTable(r.reply, markup);
}

void AdminListDomainAliases(AdminRequest& r) {
    CDomainConfig store;
    std::string markup;
    if (store.ListDomainAliases(markup))
        ReplyTable(r.reply, markup);
}

void AdminGetDomain(AdminRequest& r) {
    std::string name = RequestField(r.request, "domainname");
    if (name.empty())
        return;
    CDomainConfig store;
    DomainRecord record;
    if (!store.GetDomain(name, record)) {
        ReplyResult(r.reply, false);
        return;
    }
    ReplyResult(r.reply, true);
    for (const Field<R>& field : DomainRecordFields())
        if (IsReplyField(field))
            r.reply.AddChildElem(field.key, field.Get(record));
}

void AdminAddDomain(AdminRequest& r) {
    DomainRecord record;
    OverlayDomainFields(r.request, record);
    record.domain = RequestField(r.request, "domain").substr(0, 64);
    CDomainConfig store;
    if (!DomainNumbersValid(r.request) || !IsValidNewDomain(record.domain) || !store.AddDomain(record)) {
        ReplyResult(r.reply, false);
        return;
    }
    RefreshDomainLists();
    if (record.everyonegroup == 1)
        EnsureEveryoneGroup(record.domain, record.type);
    if (record.type == 1)
        SetBounceMailAddress("postmaster@" + record.domain);
    ReplyResult(r.reply, true);
}

void AdminModifyDomain(AdminRequest& r) {
    const std::string name = RequestField(r.request, "domain");
    const bool rename = RequestNumber(RequestField(r.request, "modifymaindomain")) != 0;
    const bool hadEveryone = RequestNumber(RequestField(r.request, "oldeveryonegroup")) != 0;
    CDomainConfig store;
    DomainRecord record;
    // A change starts from the stored domain: fields left out keep their values.
    std::string current = rename ? store.GetPrimaryDomain() : name;
    if (name.empty() || current.empty() || !DomainNumbersValid(r.request) ||
        !store.GetDomain(current, record) || (rename && (!IsValidNewDomain(name) || !r.admin.IsSystem()))) {
        ReplyResult(r.reply, false);
        return;
    }
    OverlayDomainFields(r.request, record, !r.admin.IsSystem());
    if (rename)
        record.domain = name.substr(0, 64);
    if (!store.ModifyDomain(record, rename)) {
        ReplyResult(r.reply, false);
        return;
    }
    if (rename)
        SetPrimaryDomain(record.domain);
    RefreshDomainLists();
    if (record.everyonegroup == 1 && !hadEveryone)
        EnsureEveryoneGroup(record.domain, record.type);
    if (rename) {
        SetBounceMailAddress("postmaster@" + record.domain);
        UpdateServerNames([&](ServerNames& names) { names.ehloHostName = record.domain; });
    }
    ReplyResult(r.reply, true);
}

void AdminDeleteDomain(AdminRequest& r) {
    std::string name = RequestField(r.request, "domainname");
    CDomainConfig store;
    if (name.empty() || !store.DomainExists(name)) {
        ReplyResult(r.reply, false);
        return;
    }
    if (!store.IsDomainEmpty(name)) {
        ReplyResult(r.reply, false);
        r.reply.ResetPos();
        r.reply.FindElem("protocol");
        r.reply.FindChildElem("result");
        r.reply.SetChildAttrib("errorcode", "not_empty");
        return;
    }
    bool deleted = store.DeleteDomain(name);
    if (deleted)
        RefreshDomainLists();
    ReplyResult(r.reply, deleted);
}

void AdminAddDomainAlias(AdminRequest& r) {
    DomainAliasRecord record;
    record.aliasdomain = RequestField(r.request, "aliasdomain").substr(0, 64);
    record.realdomain = RequestField(r.request, "realdomain").substr(0, 64);
    CDomainConfig store;
    // The alias must lead to a domain of this server.
    bool added = IsValidNewDomain(record.aliasdomain) && store.DomainExists(record.realdomain) &&
                 store.AddDomainAlias(record);
    if (added)
        RefreshDomainLists();
    ReplyResult(r.reply, added);
}

void AdminDeleteDomainAlias(AdminRequest& r) {
    std::string alias = RequestField(r.request, "aliasdomain");
    CDomainConfig store;
    bool deleted = !alias.empty() && store.DeleteDomainAlias(alias, true);
    if (deleted)
        RefreshDomainLists();
    ReplyResult(r.reply, deleted);
}

void AdminRecalculateDomainStorage(AdminRequest& r) {
    CDomainConfig domains;
    CUserAuthConfig users;
    std::vector<DomainRecord> records;
    std::vector<UserRecord> accounts;
    domains.GetAllDomains(records);
    users.GetAllUsers(accounts);
    const std::string primary = domains.GetPrimaryDomain();
    for (DomainRecord& domain : records) {
        domain.usedmailboxstorage = domain.usednetstorestorage = domain.usedmailboxtotal = 0;
        for (const UserRecord& account : accounts) {
            const std::string& owner = account.domain.empty() ? primary : account.domain;
            if (!recordfields::EqualsNoCase(owner, domain.domain))
                continue;
            domain.usedmailboxstorage += static_cast<uint64_t>(account.mailquota) / 1024;
            if (account.netstorecontrol == 1)
                domain.usednetstorestorage += static_cast<uint64_t>(account.netstorequota) / 1024;
            ++domain.usedmailboxtotal;
        }
    }
    ReplyResult(r.reply, records.empty() || domains.ModifyDomains(records));
}

void AdminGetPrimaryDomain(AdminRequest& r) {
    std::string primary = CDomainConfig().GetPrimaryDomain().substr(0, 64);
    if (!recordfields::EqualsNoCase(primary, GetPrimaryDomain()))
        SetPrimaryDomain(primary);
    r.reply.SetDoc("");
    r.reply.AddElem("protocol");
    r.reply.AddChildElem("maindomain", primary);
    r.reply.AddChildElem("result", "success");
}
