#include "common/accounts/mailgroupconfig.h"

#include <cstdlib>

#include "common/accounts/recordfields.h"
#include "common/accounts/storeitems.h"
#include "common/accounts/userauthconfig.h"
#include "common/configfile.h"
#include "common/processsettings.h"
#include "common/strutil.h"

namespace {

const char* const FileName = "mailgroup.cfg";

using recordfields::Cut;
using recordfields::EqualsNoCase;

} // namespace

CMailGroupConfig::CMailGroupConfig() : CAccountStore(GetProgramFolder() / FileName) {
    Load(false);
}

CMailGroupConfig::~CMailGroupConfig() = default;

// Leaves the cursor inside the group table, before its first item.
bool CMailGroupConfig::EnterGroupTable() {
    return StoreEnterTable(m_doc, "group");
}

// Moves to the first item that matches name and domain (the primary domain
// when empty) and leaves it as the current element.
bool CMailGroupConfig::FindItem(const std::string& name, const std::string& domain) {
    const std::string primary = GetPrimaryDomain();
    const std::string wanted = domain.empty() ? primary : domain;
    if (!EnterGroupTable())
        return false;
    while (m_doc.FindElem("item")) {
        std::string itemName, itemDomain;
        StoreFindChild(m_doc, "name", itemName);
        if (StoreFindChild(m_doc, "domain", itemDomain) && itemDomain.empty())
            itemDomain = primary;
        if (EqualsNoCase(itemName, name) && EqualsNoCase(itemDomain, wanted))
            return true;
    }
    return false;
}

bool CMailGroupConfig::GroupExists(const std::string& name, const std::string& domain) {
    return FindItem(name, domain);
}

bool CMailGroupConfig::GroupExistsByAddress(const std::string& address) {
    std::string name, domain;
    CUserAuthConfig::SplitAddress(address, name, domain);
    return GroupExists(name, domain);
}

bool CMailGroupConfig::GetGroup(const std::string& name, const std::string& domain, MailGroupRecord& out) {
    if (!FindItem(name, domain))
        return false;
    const std::string primary = GetPrimaryDomain();
    MailGroupRecord record;
    StoreFindChild(m_doc, "name", record.name);
    if (StoreFindChild(m_doc, "domain", record.domain) && record.domain.empty())
        record.domain = primary;
    record.name = Cut(record.name, 64);
    record.domain = Cut(record.domain, 64);
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem()) {
        const std::string tag = ToLower(m_doc.GetChildTagName());
        const std::string data = m_doc.GetChildData();
        if (tag == "description")
            record.description = Cut(data, 128);
        else if (tag == "sendmailright")
            record.sendmailright = std::atoi(data.c_str());
        else if (tag == "visibleright")
            record.visibleright = std::atoi(data.c_str());
        else if (tag == "sendervisible")
            record.sendervisible = std::atoi(data.c_str());
        else if (tag == "memberlist")
            record.memberlist = data;
        else if (tag == "sendmailmember")
            record.sendmailmember = data;
        else if (tag == "managerlist")
            record.managerlist = data;
    }
    out = std::move(record);
    return true;
}

bool CMailGroupConfig::GetGroupByAddress(const std::string& address, MailGroupRecord& out) {
    std::string name, domain;
    CUserAuthConfig::SplitAddress(address, name, domain);
    return GetGroup(name, domain, out);
}

int CMailGroupConfig::AddGroup(const MailGroupRecord& record) {
    // The name is the local part of an address and may become a folder name.
    if (!StoreAccountNameAllowed(record.name, record.domain))
        return AddFailed;
    // Both stores stay locked from the checks to the save, in the order the
    // user store takes them too, so a user of the name cannot slip in.
    CConfigEdit userEdit(UserStoreFile);
    CConfigEdit edit(m_path);
    Load(true);
    if (!EnterGroupTable())
        return AddFailed;
    if (GroupExists(record.name, record.domain))
        return AddGroupExists;
    {
        CUserAuthConfig users;
        users.Load(true);
        if (users.UserExists(record.name, record.domain))
            return AddUserExists;
        if (users.UserAliasExists(record.name, record.domain))
            return AddAliasExists;
    }
    EnterGroupTable();
    m_doc.OutOfElem(); // current = group, no child: the new item goes last
    m_doc.ResetChildPos();
    if (!m_doc.AddChildElem("item", "") || !m_doc.IntoElem())
        return AddFailed;
    const std::string domain =
        EqualsNoCase(record.domain, GetPrimaryDomain()) ? std::string() : record.domain;
    m_doc.AddChildElem("name", record.name);
    m_doc.AddChildElem("domain", domain);
    m_doc.AddChildElem("description", record.description);
    m_doc.AddChildElem("memberlist", record.memberlist);
    m_doc.AddChildElem("sendmailright", std::to_string(record.sendmailright));
    m_doc.AddChildElem("sendmailmember", record.sendmailmember);
    m_doc.AddChildElem("managerlist", record.managerlist);
    m_doc.AddChildElem("visibleright", std::to_string(record.visibleright));
    m_doc.AddChildElem("sendervisible", std::to_string(record.sendervisible));
    return Save() ? AddOk : AddFailed;
}

bool CMailGroupConfig::ModifyGroup(const MailGroupRecord& record) {
    CConfigEdit edit(m_path);
    Load(true);
    if (!FindItem(record.name, record.domain))
        return false;
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem()) {
        const std::string tag = ToLower(m_doc.GetChildTagName());
        if (tag == "description")
            m_doc.SetChildData(record.description);
        else if (tag == "sendmailright")
            m_doc.SetChildData(std::to_string(record.sendmailright));
        else if (tag == "memberlist")
            m_doc.SetChildData(record.memberlist);
        else if (tag == "sendmailmember")
            m_doc.SetChildData(record.sendmailmember);
        else if (tag == "managerlist")
            m_doc.SetChildData(record.managerlist);
        else if (tag == "visibleright")
            m_doc.SetChildData(std::to_string(record.visibleright));
        else if (tag == "sendervisible")
            m_doc.SetChildData(std::to_string(record.sendervisible));
    }
    // Files written before these keys existed gain them on the first change.
    const std::pair<const char*, std::string> later[] = {
        {"managerlist", record.managerlist},
        {"visibleright", std::to_string(record.visibleright)},
        {"sendervisible", std::to_string(record.sendervisible)},
    };
    for (const auto& [tag, value] : later) {
        m_doc.ResetChildPos();
        if (!m_doc.FindChildElem(tag)) {
            m_doc.ResetChildPos();
            m_doc.AddChildElem(tag, value);
        }
    }
    return Save();
}

bool CMailGroupConfig::DeleteGroup(const std::string& name, const std::string& domain) {
    CConfigEdit edit(m_path);
    Load(true);
    if (!FindItem(name, domain) || !m_doc.RemoveElem())
        return false;
    return Save();
}

bool CMailGroupConfig::ListGroups(std::string& out) {
    return StoreTableMarkup(m_doc, "group", out);
}

bool CMailGroupConfig::ChangeMember(const std::string& groupName, const std::string& groupDomain,
                                    const std::string& address, bool add) {
    CConfigEdit edit(m_path);
    Load(true);
    if (!EnterGroupTable())
        return false;
    while (m_doc.FindElem("item")) {
        // Stored texts as they are: a group of the primary domain is named
        // with an empty domain here, as the group list shows it.
        std::string name, domain, members;
        StoreFindChild(m_doc, "name", name);
        StoreFindChild(m_doc, "domain", domain);
        const bool hasList = StoreFindChild(m_doc, "memberlist", members);
        if (!EqualsNoCase(name, groupName) || !EqualsNoCase(domain, groupDomain))
            continue;
        const bool changed = add ? AddListEntry(address, members) : RemoveListEntry(address, members);
        if (changed && hasList) {
            m_doc.ResetChildPos();
            m_doc.FindChildElem("memberlist");
            m_doc.SetChildData(members);
            return Save();
        }
    }
    return false;
}

bool CMailGroupConfig::AddGroupMember(const std::string& groupName, const std::string& groupDomain,
                                      const std::string& address) {
    return ChangeMember(groupName, groupDomain, address, true);
}

bool CMailGroupConfig::DeleteGroupMember(const std::string& groupName, const std::string& groupDomain,
                                         const std::string& address) {
    return ChangeMember(groupName, groupDomain, address, false);
}

bool CMailGroupConfig::RemoveFromAllGroups(const std::string& address) {
    if (address.empty())
        return false;
    CConfigEdit edit(m_path);
    Load(true);
    if (!EnterGroupTable())
        return false;
    bool changed = false;
    while (m_doc.FindElem("item")) {
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem()) {
            const std::string tag = m_doc.GetChildTagName();
            if (tag != "memberlist" && tag != "sendmailmember" && tag != "managerlist")
                continue;
            std::string list = m_doc.GetChildData();
            if (RemoveListEntry(address, list)) {
                m_doc.SetChildData(list);
                changed = true;
            }
        }
    }
    return changed ? Save() : true;
}

bool CMailGroupConfig::AddListEntry(const std::string& address, std::string& list) {
    if (address.empty())
        return false;
    if (list.empty()) {
        list = address;
        return true;
    }
    for (const std::string& entry : SplitString(list, ";"))
        if (EqualsNoCase(entry, address))
            return false;
    list += ';';
    list += address;
    return true;
}

bool CMailGroupConfig::RemoveListEntry(const std::string& address, std::string& list) {
    if (address.empty() || list.empty())
        return false;
    if (EqualsNoCase(list, address)) {
        list.clear();
        return true;
    }
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = list.find(';', start);
        const size_t stop = end == std::string::npos ? list.size() : end;
        if (EqualsNoCase(list.substr(start, stop - start), address)) {
            if (end != std::string::npos)
                list.erase(start, end + 1 - start); // with the ";" after it
            else
                list.erase(start - 1); // the last entry, with the ";" before it
            return true;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}
