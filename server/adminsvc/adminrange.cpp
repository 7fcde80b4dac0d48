#include "server/adminsvc/adminrange.h"

#include <algorithm>
#include <map>
#include <vector>

#include "common/accounts/pubmbox.h"
#include "common/strutil.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/adminsvc/admintable.h"
#include "server/queue/notices/monitorconfig.h"

namespace {

const char* const MailboxLists[] = {"readlist", "writelist", "allowlist"};

bool HasEntries(std::string_view list) {
    return !SplitString(list, ";", true).empty();
}

// The children of the request's first "item" (public mailbox requests), by lower-case tag.
std::map<std::string, std::string> RequestItem(CXmlDoc& request) {
    std::map<std::string, std::string> fields;
    request.ResetPos();
    if (request.FindElem("protocol") && request.FindChildElem("item")) {
        request.IntoElem();
        while (request.FindChildElem())
            fields[ToLower(request.GetChildTagName())] = request.GetChildData();
    }
    request.ResetPos();
    return fields;
}

// A public mailbox is the domain administrator's when it gives rights to
// someone and only to mailboxes of his range.
bool OwnsPublicMailbox(const PublicMailboxRecord& record, const AdminIdentity& admin) {
    bool any = false;
    for (const std::string* list : {&record.readlist, &record.writelist, &record.allowlist}) {
        if (!IsAddressListInRange(*list, admin))
            return false;
        any = any || HasEntries(*list);
    }
    return any;
}

const PublicMailboxRecord* FindPublicMailbox(const CPublicMailboxList& list, const std::string& name) {
    for (const PublicMailboxRecord& record : list.Mailboxes())
        if (EqualsNoCase(record.name, name))
            return &record;
    return nullptr;
}

// The rule's lists after the request's fields (where sent) are laid over the stored ones.
bool RuleInRange(const MailRuleTable& rules, const TableFields& stored, CXmlDoc& request,
                 const AdminIdentity& admin) {
    bool watches = false;
    for (const char* name : rules.lists) {
        std::string list =
            HasRequestField(request, name) ? RequestField(request, name) : TableField(stored, name);
        if (!IsAddressListInRange(list, admin))
            return false;
        if (name == rules.lists[0])
            watches = HasEntries(list);
    }
    return watches;
}

bool StoredRule(const MailRuleTable& rules, const std::string& id, TableFields& fields) {
    CMonitorConfig store;
    return ReadTableRecord(store, rules.table, rules.key, id, fields);
}

} // namespace

const MailRuleTable MonitorRules = {
    "stakeout", "monitorid", {"monitoredmailbox", "sendmanagementmailbox", "recvmanagementmailbox"}};
const MailRuleTable SignRules = {
    "mailsign", "mailsignid", {"needmailsignmailbox", "remotemanagementmailbox", "localmanagementmailbox"}};

bool IsAddressInRange(std::string_view entry, const AdminIdentity& admin) {
    std::string text(entry);
    TrimString(text, TrimBoth, " \t");
    size_t at = text.find('@');
    // Without "@" the entry is a mailbox of the primary domain, unless it is
    // a pattern, which could match any address.
    if (at == std::string::npos)
        return !text.empty() && text.find('*') == std::string::npos && admin.InRange("");
    std::string domain = text.substr(at + 1);
    return !domain.empty() && domain.find_first_of("*@") == std::string::npos && admin.InRange(domain);
}

bool IsAddressListInRange(std::string_view list, const AdminIdentity& admin) {
    std::vector<std::string> entries = SplitString(list, ";", true);
    return std::all_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return IsAddressInRange(entry, admin); });
}

bool MayAddPublicMailbox(CXmlDoc& request, const AdminIdentity& admin) {
    std::map<std::string, std::string> item = RequestItem(request);
    PublicMailboxRecord record;
    record.readlist = item["readlist"];
    record.writelist = item["writelist"];
    record.allowlist = item["allowlist"];
    return OwnsPublicMailbox(record, admin);
}

bool MayModifyPublicMailbox(CXmlDoc& request, const AdminIdentity& admin) {
    std::map<std::string, std::string> item = RequestItem(request);
    CPublicMailboxList list;
    const PublicMailboxRecord* stored = FindPublicMailbox(list, item["name"]);
    if (!stored)
        return true; // the handler answers that it does not exist
    // The change replaces the record whole: lists it leaves out become empty.
    return OwnsPublicMailbox(*stored, admin) && MayAddPublicMailbox(request, admin);
}

bool MayDeletePublicMailboxes(CXmlDoc& request, const AdminIdentity& admin) {
    CPublicMailboxList list;
    for (const std::string& name : ProtocolFields(request, "name")) {
        const PublicMailboxRecord* stored = FindPublicMailbox(list, name);
        if (stored && !OwnsPublicMailbox(*stored, admin))
            return false;
    }
    return true;
}

void FilterPublicMailboxes(CXmlDoc& reply, const AdminIdentity& admin) {
    reply.ResetPos();
    if (reply.FindElem("protocol") && reply.FindChildElem("pubmailbox")) {
        reply.IntoElem();
        reply.ResetChildPos();
        while (reply.FindChildElem("item")) {
            PublicMailboxRecord record;
            CPublicMailboxList::ParseMailboxItem(reply.GetChildSubDoc(), record);
            if (!OwnsPublicMailbox(record, admin))
                reply.RemoveChildElem();
        }
    }
    reply.ResetPos();
}

AdminRangeCheck MayAddMailRule(const MailRuleTable& rules) {
    return [&rules](CXmlDoc& request, const AdminIdentity& admin) {
        return RuleInRange(rules, {}, request, admin);
    };
}

AdminRangeCheck MayChangeMailRule(const MailRuleTable& rules) {
    return [&rules](CXmlDoc& request, const AdminIdentity& admin) {
        TableFields stored;
        std::vector<std::string> ids = ProtocolFields(request, rules.key);
        if (ids.empty() || !StoredRule(rules, ids.front(), stored))
            return true; // the handler answers that it does not exist
        CXmlDoc none;
        return RuleInRange(rules, stored, none, admin) && RuleInRange(rules, stored, request, admin);
    };
}

AdminRangeCheck MayDeleteMailRules(const MailRuleTable& rules) {
    return [&rules](CXmlDoc& request, const AdminIdentity& admin) {
        CXmlDoc none;
        for (const std::string& id : ProtocolFields(request, rules.key)) {
            TableFields stored;
            if (StoredRule(rules, id, stored) && !RuleInRange(rules, stored, none, admin))
                return false;
        }
        return true;
    };
}

AdminReplyFilter FilterMailRules(const MailRuleTable& rules) {
    return [&rules](CXmlDoc& reply, const AdminIdentity& admin) {
        CXmlDoc none;
        reply.ResetPos();
        if (reply.FindElem("protocol")) {
            reply.ResetChildPos();
            while (reply.FindChildElem("item")) {
                TableFields fields;
                reply.IntoElem();
                reply.ResetChildPos();
                while (reply.FindChildElem())
                    fields.emplace_back(reply.GetChildTagName(), reply.GetChildData());
                reply.OutOfElem();
                if (!RuleInRange(rules, fields, none, admin))
                    reply.RemoveChildElem();
            }
        }
        reply.ResetPos();
    };
}
