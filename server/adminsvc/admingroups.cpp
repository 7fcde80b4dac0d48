// User aliases (module 107), mail groups (module 105) and group memberships
// (module 119).
#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/userauthconfig.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminvalues.h"

namespace {

// Who may post: anyone, the members, or the listed senders.
bool GroupNumbersValid(CXmlDoc& request) {
    return RequestNumbersInRange(request, {{"sendmailright", 0, 2}});
}

void OverlayGroupFields(CXmlDoc& request, MailGroupRecord& record) {
    ForEachRequestField(request, [&](const std::string& tag, const std::string& data) {
        if (tag == "description")
            record.description = data.substr(0, 128);
        else if (tag == "memberlist")
            record.memberlist = data;
        else if (tag == "sendmailright")
            record.sendmailright = static_cast<int>(RequestNumber(data));
        else if (tag == "sendmailmember")
            record.sendmailmember = data;
        else if (tag == "managerlist")
            record.managerlist = data;
        else if (tag == "visibleright")
            record.visibleright = static_cast<int>(RequestNumber(data));
        else if (tag == "sendervisible")
            record.sendervisible = static_cast<int>(RequestNumber(data));
    });
}

void OverlayAliasFields(CXmlDoc& request, UserAliasRecord& record) {
    ForEachRequestField(request, [&](const std::string& tag, const std::string& data) {
        if (tag == "realmailbox")
            record.realmailbox = data.substr(0, 128);
        else if (tag == "description")
            record.description = data.substr(0, 128);
    });
}

// An address as it may stand in a ";"-separated list.
bool IsListableAddress(const std::string& address) {
    if (address.empty() || address.find(';') != std::string::npos)
        return false;
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

bool IsAddressInList(std::string_view address, std::string_view list) {
    if (address.empty() || list.empty())
        return false;
    // The store's list rule: adding fails only for an address already there.
    std::string copy(list);
    return !CMailGroupConfig::AddListEntry(std::string(address), copy);
}

void AdminListGroups(AdminRequest& r) {
    CMailGroupConfig store;
    std::string markup;
    if (store.ListGroups(markup))
        ReplyTable(r.reply, markup);
}

void AdminAddGroup(AdminRequest& r) {
    AdminObjectName group = RequestObject(r.request, "name");
    if (!IsValidNewName(group.name) || !IsHostedDomain(group.domain) || !GroupNumbersValid(r.request)) {
        ReplyResult(r.reply, false);
        return;
    }
    MailGroupRecord record;
    record.name = group.name;
    record.domain = group.domain;
    OverlayGroupFields(r.request, record);
    CMailGroupConfig store;
    ReplyAddResult(r.reply, store.AddGroup(record));
}

void AdminModifyGroup(AdminRequest& r) {
    AdminObjectName group = RequestObject(r.request, "name");
    CMailGroupConfig store;
    MailGroupRecord record;
    if (group.name.empty() || !GroupNumbersValid(r.request) ||
        !store.GetGroup(group.name, group.domain, record)) {
        ReplyResult(r.reply, false);
        return;
    }
    OverlayGroupFields(r.request, record);
    ReplyResult(r.reply, store.ModifyGroup(record));
}

void AdminDeleteGroup(AdminRequest& r) {
    AdminObjectName group = RequestObject(r.request, "name");
    CMailGroupConfig store;
    ReplyResult(r.reply, !group.name.empty() && store.DeleteGroup(group.name, group.domain));
}

void AdminListUserAliases(AdminRequest& r) {
    CUserAuthConfig store;
    std::string markup;
    if (store.ListUserAliases(markup))
        ReplyTable(r.reply, markup);
}

void AdminAddUserAlias(AdminRequest& r) {
    AdminObjectName alias = RequestObject(r.request, "aliasname");
    if (!IsValidNewName(alias.name) || !IsHostedDomain(alias.domain)) {
        ReplyResult(r.reply, false);
        return;
    }
    UserAliasRecord record;
    record.aliasname = alias.name;
    record.domain = alias.domain;
    OverlayAliasFields(r.request, record);
    CUserAuthConfig store;
    ReplyAddResult(r.reply, store.AddUserAlias(record));
}

void AdminModifyUserAlias(AdminRequest& r) {
    AdminObjectName alias = RequestObject(r.request, "aliasname");
    CUserAuthConfig store;
    UserAliasRecord record;
    if (alias.name.empty() || !store.GetUserAlias(alias.name, alias.domain, record)) {
        ReplyResult(r.reply, false);
        return;
    }
    OverlayAliasFields(r.request, record);
    ReplyResult(r.reply, store.ModifyUserAlias(record));
}

void AdminDeleteUserAlias(AdminRequest& r) {
    AdminObjectName alias = RequestObject(r.request, "aliasname");
    CUserAuthConfig store;
    ReplyResult(r.reply, !alias.name.empty() && store.DeleteUserAlias(alias.name, alias.domain));
}

void AdminLookupUsers(AdminRequest& r) {
    std::vector<AdminObjectName> pairs = ParamentAccounts(r.request);
    CUserAuthConfig store;
    r.reply.SetDoc("");
    r.reply.AddElem("protocol");
    bool any = false;
    for (const AdminObjectName& pair : pairs) {
        if (pair.name.empty())
            continue;
        UserRecord user;
        if (!store.GetUser(pair.name, pair.domain, user)) {
            user = UserRecord{};
            user.name = pair.name;
            user.domain = pair.domain;
        }
        if (!any) {
            r.reply.AddChildElem("user");
            r.reply.IntoElem();
            any = true;
        }
        r.reply.AddChildElem("item");
        r.reply.IntoElem();
        r.reply.AddChildElem("name", user.name);
        r.reply.AddChildElem("domain", user.domain);
        r.reply.AddChildElem("fullname", user.fullname);
        r.reply.AddChildElem("description", user.description);
        r.reply.OutOfElem();
    }
    if (!any)
        r.reply.AddChildElem("result", "failure");
}

void AdminListUserGroups(AdminRequest& r) {
    std::string address = RequestField(r.request, "name");
    r.reply.SetDoc("");
    r.reply.AddElem("protocol");
    CMailGroupConfig store;
    std::string markup;
    CXmlDoc groups;
    if (!store.ListGroups(markup) || markup.empty() || !groups.SetDoc(markup))
        return;
    groups.ResetPos();
    if (!groups.FindElem("group"))
        return;
    while (groups.FindChildElem("item")) {
        groups.IntoElem();
        std::string fields[4];
        const char* names[4] = {"name", "domain", "description", "memberlist"};
        for (int i = 0; i < 4; ++i) {
            groups.ResetChildPos();
            if (groups.FindChildElem(names[i]))
                fields[i] = groups.GetChildData();
        }
        groups.OutOfElem();
        if (!IsAddressInList(address, fields[3]))
            continue;
        r.reply.AddChildElem("item");
        r.reply.IntoElem();
        for (int i = 0; i < 3; ++i)
            r.reply.AddChildElem(names[i], fields[i]);
        r.reply.OutOfElem();
    }
}

void AdminAddGroupMember(AdminRequest& r) {
    std::string user = RequestField(r.request, "user");
    AdminObjectName group{RequestField(r.request, "groupname"), RequestField(r.request, "groupdomain")};
    CMailGroupConfig store;
    ReplyResult(r.reply, IsListableAddress(user) && store.AddGroupMember(group.name, group.domain, user));
}

void AdminDeleteGroupMember(AdminRequest& r) {
    std::string user = RequestField(r.request, "user");
    AdminObjectName group{RequestField(r.request, "groupname"), RequestField(r.request, "groupdomain")};
    CMailGroupConfig store;
    ReplyResult(r.reply, !user.empty() && store.DeleteGroupMember(group.name, group.domain, user));
}
