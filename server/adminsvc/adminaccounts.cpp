// Accounts (module 104): list, get, add, modify and delete, with the domain's
// usage figures, its "everyone" group, the welcome mail and, on deletion, the
// account's folders.
#include <algorithm>

#include "common/accounts/domainconfig.h"
#include "common/accounts/mailboxfolders.h"
#include "common/accounts/userauthconfig.h"
#include "common/folders.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/addressbook/accountentries.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminvalues.h"
#include "server/queue/servermail/systemmail.h"

namespace {

constexpr int AccountNormal = 0, AccountPending = 2;

// Request fields that are not account keys, or that only the store sets.
bool IsOverlayField(const std::string& tag, const std::string& data, bool adding) {
    static const char* const skipped[] = {"command",          "cryptkey",         "name",
                                          "domain",           "sendcongratsmail", "oldmailquota",
                                          "oldnetstorequota", "lastvisittime"};
    for (const char* name : skipped)
        if (tag == name)
            return false;
    if (adding && (tag == "password" || tag == "pwdencrypt" || tag == "createtime"))
        return false;
    // The placeholder of a list or get means: keep the stored secret.
    if ((tag == "password" || tag == "pwdanswer") && data == AdminSecretPlaceholder)
        return false;
    return true;
}

// The request's account keys as one item, for the store to overlay on the stored account.
std::string OverlayMarkup(CXmlDoc& request, bool adding) {
    std::string markup = "<item>";
    request.ResetPos();
    if (request.FindElem("protocol"))
        while (request.FindChildElem())
            if (IsOverlayField(request.GetChildTagName(), request.GetChildData(), adding))
                markup += request.GetChildSubDoc();
    request.ResetPos();
    return markup + "</item>";
}

std::string AccountAddress(const std::string& name, const std::string& domain) {
    return domain.empty() ? name : name + "@" + domain;
}

std::string DomainOf(const std::string& domain) {
    return domain.empty() ? GetPrimaryDomain() : domain;
}

int64_t NetStoreAmount(const UserRecord& user) {
    return user.netstorecontrol == 1 ? user.netstorequota : 0;
}

// Moves the domain's usage figures from an account's old quotas to its new
// ones (kilobytes, never below 0) and its account count by countChange.
void UpdateDomainUsage(const std::string& domainName, int64_t oldMail, int64_t oldNet, int64_t newMail,
                       int64_t newNet, int countChange) {
    CDomainConfig store;
    DomainRecord domain;
    if (!store.GetDomain(domainName, domain))
        return;
    auto move = [](int64_t used, int64_t oldQuota, int64_t newQuota) {
        return std::max<int64_t>(0, used - static_cast<int64_t>(static_cast<uint64_t>(oldQuota) / 1024)) +
               static_cast<int64_t>(static_cast<uint64_t>(newQuota) / 1024);
    };
    domain.usedmailboxstorage = move(domain.usedmailboxstorage, oldMail, newMail);
    domain.usednetstorestorage = move(domain.usednetstorestorage, oldNet, newNet);
    domain.usedmailboxtotal = std::max<int64_t>(0, domain.usedmailboxtotal + countChange);
    store.ModifyDomain(domain, false);
}

// The numbers an account stores, each within what it means, and its full name within what
// the store keeps.
bool AccountValuesValid(CXmlDoc& request) {
    return RequestValuesValid(request, {TextRule("fullname", MaxFullNameLength)}) &&
           RequestNumbersInRange(request, {{"accountstatus", 0, 2},
                                           {"authtype", 0, 1},
                                           {"expiretime", 0, LatestTime},
                                           {"mailquota", 0, MaxSize},
                                           {"netstorequota", 0, MaxSize},
                                           {"mailtotallimit", 0, MaxSize},
                                           {"netstoretotallimit", 0, MaxSize},
                                           {"sendmaxmsgsize", 0, MaxSize},
                                           {"netstorecontrol", 0, 1}});
}

// The account's quotas after the request: the request's, the stored ones where it names none.
UserRecord RequestedQuotas(CXmlDoc& request, const UserRecord& stored) {
    UserRecord next = stored;
    ForEachRequestField(request, [&](const std::string& tag, const std::string& data) {
        if (tag == "mailquota")
            next.mailquota = RequestNumber(data);
        else if (tag == "netstorequota")
            next.netstorequota = RequestNumber(data);
        else if (tag == "netstorecontrol")
            next.netstorecontrol = static_cast<int>(RequestNumber(data));
    });
    return next;
}

struct DomainUsage {
    int64_t accounts = 0, mailKb = 0, netKb = 0;
};

// Counted from the accounts themselves: the running figures of domain.cfg may lag.
DomainUsage CountDomainUsage(const std::string& domainName) {
    std::vector<UserRecord> accounts;
    CUserAuthConfig().GetAllUsers(accounts);
    const std::string primary = GetPrimaryDomain();
    DomainUsage used;
    for (const UserRecord& account : accounts) {
        if (!EqualsNoCase(account.domain.empty() ? primary : account.domain, domainName))
            continue;
        ++used.accounts;
        used.mailKb += account.mailquota / 1024;
        used.netKb += NetStoreAmount(account) / 1024;
    }
    return used;
}

// Whether the account fits its domain: the number of mailboxes and the storage bind everyone,
// as the tool checks them; a domain administrator also stays within the per-mailbox quotas.
// Quota 0 means no limit, which only a system administrator may give inside a limited domain.
bool FitsDomainLimits(const AdminIdentity& admin, const std::string& domainName, const UserRecord* stored,
                      const UserRecord& next) {
    DomainRecord domain;
    if (!CDomainConfig().GetDomain(domainName, domain))
        return true;
    const UserRecord old = stored ? *stored : UserRecord{};
    const DomainUsage used = CountDomainUsage(domainName);
    const bool domainAdmin = !admin.IsSystem();
    if (!stored && domain.mailboxtotal > 0 && used.accounts >= domain.mailboxtotal)
        return false;
    if (!stored || next.mailquota != old.mailquota) {
        if (domain.mailboxstorage > 0 &&
            (next.mailquota == 0
                 ? domainAdmin
                 : used.mailKb - old.mailquota / 1024 + next.mailquota / 1024 > domain.mailboxstorage))
            return false;
        if (domainAdmin && domain.maxmailboxquota > 0 &&
            (next.mailquota == 0 || next.mailquota > domain.maxmailboxquota))
            return false;
        if (domainAdmin && next.mailquota < domain.minmailboxquota)
            return false;
    }
    const int64_t oldNet = NetStoreAmount(old), newNet = NetStoreAmount(next);
    if (next.netstorecontrol == 1 && (!stored || old.netstorecontrol != 1 || newNet != oldNet) &&
        domain.netstorestorage > 0 &&
        (newNet == 0 ? domainAdmin : used.netKb - oldNet / 1024 + newNet / 1024 > domain.netstorestorage))
        return false;
    return true;
}

void SendWelcome(const UserRecord& user) {
    std::string domain = DomainOf(user.domain);
    SendWelcomeMail(AccountAddress(user.name, domain), GetDomainAdminMailbox(domain));
}

void DeleteAccountFolders(const UserRecord& user) {
    std::string folder = MailboxFolderName(user.name, user.domain);
    if (folder.empty())
        return;
    for (const auto& root : {GetStoreFolder(), GetNetStoreFolder()})
        if (auto path = SafeJoin(root, folder))
            DeleteDirectoryTree(*path);
}

} // namespace

void AdminListUsers(AdminRequest& r) {
    CUserAuthConfig store;
    std::string markup;
    if (store.ListUsers(markup))
        ReplyTable(r.reply, HideSecrets(markup, {"password", "pwdanswer"}));
}

void AdminGetUser(AdminRequest& r) {
    AdminObjectName account = RequestObject(r.request, "name");
    CUserAuthConfig store;
    UserRecord user;
    if (account.name.empty() || !store.GetUser(account.name, account.domain, user)) {
        ReplyResult(r.reply, false);
        return;
    }
    ReplyResult(r.reply, true);
    r.reply.AddChildElem("name", user.name);
    r.reply.AddChildElem("domain", user.domain);
    r.reply.AddChildElem("fullname", user.fullname);
    r.reply.AddChildElem("description", user.description);
}

void AdminAddUser(AdminRequest& r) {
    AdminObjectName account = RequestObject(r.request, "name");
    if ((!r.admin.IsSystem() && SendsStoredPasswordForm(r.request, "password")) ||
        !IsValidNewName(account.name) || !IsHostedDomain(account.domain) ||
        MailboxFolderName(account.name, account.domain).empty() || !AccountValuesValid(r.request) ||
        !FitsDomainLimits(r.admin, DomainOf(account.domain), nullptr, RequestedQuotas(r.request, {}))) {
        ReplyResult(r.reply, false);
        return;
    }
    UserRecord record;
    record.name = account.name;
    record.domain = account.domain;
    record.password = RequestField(r.request, "password");
    record.pwdencrypt = static_cast<int>(RequestNumber(RequestField(r.request, "pwdencrypt")));
    CUserAuthConfig store;
    int code = store.AddUser(record);
    if (code != AddAccountOk) {
        ReplyAddResult(r.reply, code);
        return;
    }
    // The other keys go on the new item; an account that cannot take them is not kept.
    const std::string address = AccountAddress(account.name, account.domain);
    UserRecord user;
    if (!store.ModifyUserFromXml(address, OverlayMarkup(r.request, true)) ||
        !store.GetUser(account.name, account.domain, user)) {
        store.DeleteUser(account.name, account.domain);
        ReplyResult(r.reply, false);
        return;
    }
    const std::string domainName = DomainOf(account.domain);
    DomainRecord domain;
    if (CDomainConfig().GetDomain(domainName, domain) && domain.everyonegroup == 1)
        EnsureEveryoneGroup(domain.domain, domain.type);
    PublishAccountEntry(user);
    UpdateDomainUsage(domainName, 0, 0, user.mailquota, NetStoreAmount(user), 1);
    // A pending account is welcomed when it is let in, not while it waits.
    if (user.accountstatus != AccountPending)
        SendWelcome(user);
    ReplyResult(r.reply, true);
}

void AdminModifyUser(AdminRequest& r) {
    AdminObjectName account = RequestObject(r.request, "name");
    CUserAuthConfig store;
    UserRecord before, after;
    // A change starts from the stored account: keys left out keep their values.
    if ((!r.admin.IsSystem() && SendsStoredPasswordForm(r.request, "password")) || account.name.empty() ||
        !store.GetUser(account.name, account.domain, before) || !AccountValuesValid(r.request) ||
        !FitsDomainLimits(r.admin, DomainOf(before.domain), &before, RequestedQuotas(r.request, before)) ||
        !store.ModifyUserFromXml(AccountAddress(account.name, account.domain),
                                 OverlayMarkup(r.request, false)) ||
        !store.GetUser(account.name, account.domain, after)) {
        ReplyResult(r.reply, false);
        return;
    }
    PublishAccountEntry(after);
    // The domain's figures move from the stored old quotas, whatever the client says they were.
    if (before.mailquota != after.mailquota || NetStoreAmount(before) != NetStoreAmount(after))
        UpdateDomainUsage(DomainOf(after.domain), before.mailquota, NetStoreAmount(before), after.mailquota,
                          NetStoreAmount(after), 0);
    if (RequestNumber(RequestField(r.request, "sendcongratsmail")) != 0 &&
        before.accountstatus == AccountPending && after.accountstatus == AccountNormal)
        SendWelcome(after);
    ReplyResult(r.reply, true);
}

void AdminDeleteUser(AdminRequest& r) {
    AdminObjectName account = RequestObject(r.request, "name");
    CUserAuthConfig store;
    UserRecord user;
    if (account.name.empty() || !store.GetUser(account.name, account.domain, user) ||
        !store.DeleteUser(user.name, account.domain)) {
        ReplyResult(r.reply, false);
        return;
    }
    RemoveAccountEntry(user.name, user.domain);
    // Folders are named from the stored account, never from the request's text.
    DeleteAccountFolders(user);
    UpdateDomainUsage(DomainOf(user.domain), user.mailquota, NetStoreAmount(user), 0, 0, -1);
    ReplyResult(r.reply, true);
}
