#include "server/adminsvc/admindispatch.h"

#include <cstdio>

#include "common/strutil.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/adminsvc/adminvalues.h"
#include "server/foundation/logging.h"

namespace {

bool IsDomainField(const std::string& name) {
    return name == "domain" || name == "aliasdomain" || name == "realdomain";
}

// Tables whose items without a domain element belong to the primary domain.
bool IsAccountTable(const std::string& name) {
    return name == "user" || name == "useralias";
}

// An item is kept when every domain it names lies in the range; an account
// item that names none is the primary domain's. A domain alias belongs to its
// real domain, whatever the alias name.
bool ItemInRange(CXmlDoc& reply, const AdminIdentity& admin, bool accountItem, bool aliasItem) {
    reply.ResetChildPos();
    bool inRange = true, named = false;
    while (reply.FindChildElem())
        if (aliasItem ? reply.GetChildTagName() == "realdomain" : IsDomainField(reply.GetChildTagName())) {
            named = true;
            if (!admin.InRange(reply.GetChildData()))
                inRange = false;
        }
    reply.ResetChildPos();
    return inRange && (named || (!aliasItem && (!accountItem || admin.InRange(""))));
}

void FilterLevel(CXmlDoc& reply, const AdminIdentity& admin, const std::string& parent) {
    while (reply.FindElem()) {
        if (reply.GetTagName() == "item" &&
            !ItemInRange(reply, admin, IsAccountTable(parent), parent == "domainalias")) {
            reply.RemoveElem();
            continue;
        }
        const std::string name = reply.GetTagName();
        if (reply.IntoElem()) {
            FilterLevel(reply, admin, name);
            reply.OutOfElem();
        }
    }
}

bool NamesOnlySelf(CXmlDoc& request, const AdminIdentity& admin) {
    request.ResetPos();
    bool self = true;
    if (request.FindElem("protocol"))
        while (request.FindChildElem())
            if (ToLower(request.GetChildTagName()) == "username" &&
                ToLower(request.GetChildData()) != ToLower(admin.userName))
                self = false;
    request.ResetPos();
    return self;
}

} // namespace

std::string RequestField(CXmlDoc& request, std::string_view name) {
    return LastProtocolField(request, name);
}

AdminObjectName RequestObject(CXmlDoc& request, std::string_view nameField) {
    return {RequestField(request, nameField), RequestField(request, "domain")};
}

AdminObjectName RequestMailbox(CXmlDoc& request) {
    std::string userId = RequestField(request, "userid");
    size_t at = userId.find('@');
    if (at == std::string::npos)
        return {userId, {}};
    return {userId.substr(0, at), userId.substr(at + 1)};
}

std::vector<AdminObjectName> ParamentAccounts(CXmlDoc& request) {
    std::vector<AdminObjectName> accounts;
    request.ResetPos();
    if (request.FindElem("protocol") && request.FindChildElem("parament")) {
        request.IntoElem();
        while (request.FindChildElem()) {
            request.IntoElem();
            AdminObjectName account;
            while (request.FindChildElem()) {
                if (request.GetChildTagName() == "username")
                    account.name = request.GetChildData();
                else if (request.GetChildTagName() == "domain")
                    account.domain = request.GetChildData();
            }
            accounts.push_back(std::move(account));
            request.OutOfElem();
        }
    }
    request.ResetPos();
    return accounts;
}

const AdminModule* FindAdminModule(int module) {
    for (const AdminModule& entry : AdminModuleTable())
        if (entry.module == module)
            return &entry;
    return nullptr;
}

const AdminRequestEntry* FindAdminRequest(const AdminModule& module, int code, int subCode) {
    for (const AdminRequestEntry& entry : module.requests)
        if (entry.code == code && (!module.bySubCode || entry.subCode == subCode))
            return &entry;
    return nullptr;
}

bool IsAdminRequestAllowed(const AdminRequestEntry& entry, CXmlDoc& request, const AdminIdentity& admin) {
    if (admin.IsSystem())
        return true;
    if (admin.userType != 1)
        return false;
    switch (entry.scope) {
    case AdminScope::Anyone:
    case AdminScope::List:
        return true;
    case AdminScope::Self:
        return NamesOnlySelf(request, admin);
    case AdminScope::Domains:
        if (!entry.domains)
            return false;
        for (const std::string& domain : entry.domains(request))
            if (!admin.InRange(domain))
                return false;
        return true;
    case AdminScope::Checked:
        return entry.check && entry.check(request, admin);
    case AdminScope::System:
        break;
    }
    return false;
}

void FilterAdminListReply(CXmlDoc& reply, const AdminIdentity& admin) {
    reply.ResetPos();
    FilterLevel(reply, admin, "");
    reply.ResetPos();
}

bool DispatchAdminRequest(CXmlDoc& request, CXmlDoc& reply, int module, int code, int subCode,
                          std::string& rawReply, const AdminIdentity& admin) {
    rawReply.clear();
    const AdminModule* table = FindAdminModule(module);
    if (!table) {
        WriteLog(AdminLog, "Invalid operation");
        return false;
    }
    if (table->logFormat) {
        char line[128];
        std::snprintf(line, sizeof line, table->logFormat, code, subCode);
        WriteLog(AdminLog, "%s", line);
    }
    // The permission check, the value checks and the stores then read a field by one name.
    LowerRequestNames(request);
    AdminRequest context{request, reply, code, subCode, rawReply, admin};
    const AdminRequestEntry* entry = FindAdminRequest(*table, code, subCode);
    if (entry && !IsAdminRequestAllowed(*entry, request, admin)) {
        WriteLog(AdminLog, "permission denied, user: %s", admin.userName.c_str());
        WriteAdminResult(reply, AdminNoRight);
        return true;
    }
    // Text that is not UTF-8 or not well-formed XML, or characters XML cannot hold, would make the
    // stores unreadable as XML.
    if (entry && entry->handler && !RequestTextIsStorable(request)) {
        WriteLog(AdminLog, "invalid text in request, user: %s", admin.userName.c_str());
        ReplyResult(reply, false);
        return true;
    }
    if (table->before && table->before(context))
        return true;
    if (!entry || !entry->handler) {
        WriteAdminResult(reply, AdminInvalidCommand);
        return true;
    }
    request.ResetPos();
    entry->handler(context);
    if (entry->scope == AdminScope::List && !admin.IsSystem()) {
        if (entry->filter)
            entry->filter(reply, admin);
        else
            FilterAdminListReply(reply, admin);
    }
    return true;
}
