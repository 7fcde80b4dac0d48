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
#include "server/addressbook/accountentries.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/queue/notices/systemmail.h"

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
        MailboxFolderName(account.name, account.domain).empty()) {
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
        !store.GetUser(account.name, account.domain, before) ||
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
