#include "common/accounts/domainconfig.h"

#include "common/accounts/recordfields.h"
#include "common/accounts/storeitems.h"
#include "common/configfile.h"
#include "common/accounts/userauthconfig.h"
#include "common/processsettings.h"
#include "common/safepath.h"

#include <set>

using recordfields::EqualsNoCase;
using recordfields::Field;
using recordfields::FindField;
using R = DomainRecord;

namespace {

// Every key of a domain item, in the order a new item is written.
const Field<R> kFields[] = {
    {"domain", &R::domain, 64},
    {"type", &R::type},
    {"description", &R::description, 128},
    {"pwdencrypt", &R::pwdencrypt},
    {"ntauthdomain", &R::ntauthdomain, 128},
    {"externalmailnum", &R::externalmailnum},
    {"signaturenum", &R::signaturenum},
    {"maxpop3mailsize", &R::maxpop3mailsize},
    {"maxpop3mailtotal", &R::maxpop3mailtotal},
    {"allowforward", &R::allowforward},
    {"defaultmailbox", &R::defaultmailbox, 64},
    {"maxmailboxquota", &R::maxmailboxquota},
    {"maxmailboxmailnum", &R::maxmailboxmailnum},
    {"adminmailbox", &R::adminmailbox, 128},
    {"directlyvisiturl", &R::directlyvisiturl, 128},
    {"directlyvisitip", &R::directlyvisitip, 64},
    {"allowregister", &R::allowregister},
    {"adminconfirm", &R::adminconfirm},
    {"sendnotifymail", &R::sendnotifymail},
    {"mailboxstorage", &R::mailboxstorage},
    {"mailboxtotal", &R::mailboxtotal},
    {"minmailboxquota", &R::minmailboxquota},
    {"usedmailboxstorage", &R::usedmailboxstorage},
    {"usedmailboxtotal", &R::usedmailboxtotal},
    {"publicuserinfo", &R::publicuserinfo},
    {"addressnum", &R::addressnum},
    {"everyonegroup", &R::everyonegroup},
    {"pubuserinfobyself", &R::pubuserinfobyself},
    {"pubuserinfoaccess", &R::pubuserinfoaccess},
    {"defaultwarninglimit", &R::defaultwarninglimit},
    {"mailfilternum", &R::mailfilternum},
    {"sendcontrol", &R::sendcontrol},
    {"recvcontrol", &R::recvcontrol},
    {"allowalldomain", &R::allowalldomain},
    {"extdomainlist", &R::extdomainlist, 512},
    {"pop3control", &R::pop3control},
    {"imapcontrol", &R::imapcontrol},
    {"webmailcontrol", &R::webmailcontrol},
    {"netstorecontrol", &R::netstorecontrol},
    {"calendarcontrol", &R::calendarcontrol},
    {"notebookcontrol", &R::notebookcontrol},
    {"externalpop3", &R::externalpop3},
    {"chgpassword", &R::chgpassword},
    {"expiretime", &R::expiretime},
    {"netstorequota", &R::netstorequota},
    {"netstoretotallimit", &R::netstoretotallimit},
    {"netstorestorage", &R::netstorestorage},
    {"usednetstorestorage", &R::usednetstorestorage},
    {"publiccontact", &R::publiccontact},
    {"modifyuserinfo", &R::modifyuserinfo},
    {"autoforward", &R::autoforward},
    {"autoreply", &R::autoreply},
    {"smsnotify", &R::smsnotify},
    {"sendsms", &R::sendsms},
};

// Keys of the oldest files: rewritten when present, never added by a change.
bool IsOriginalKey(std::string_view key) {
    static const std::set<std::string_view> keys = {
        "domain",          "type",          "description",     "ntauthdomain",
        "externalmailnum", "signaturenum",  "maxpop3mailsize", "maxpop3mailtotal",
        "allowforward",    "defaultmailbox"};
    return keys.count(key) != 0;
}

} // namespace

std::span<const Field<R>> DomainRecordFields() {
    return kFields;
}

std::filesystem::path CDomainConfig::FilePath() {
    return GetProgramFolder() / "domain.cfg";
}

CDomainConfig::CDomainConfig() : CAccountStore(FilePath()) {
    Load(false);
}

CDomainConfig::~CDomainConfig() = default;

bool CDomainConfig::EnterTable(const char* table) {
    return StoreEnterTable(m_doc, table);
}

// Leaves the found item as the current element.
bool CDomainConfig::FindItem(const char* table, const char* key, const std::string& value) {
    if (!EnterTable(table))
        return false;
    while (m_doc.FindElem("item"))
        if (EqualsNoCase(StoreChildText(m_doc, key), value))
            return true;
    return false;
}

void CDomainConfig::FillRecord(DomainRecord& out) {
    out = DomainRecord{};
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem())
        if (const auto* f = FindField(kFields, m_doc.GetChildTagName()))
            f->Set(out, m_doc.GetChildData());
}

bool CDomainConfig::DomainExists(const std::string& name) {
    return FindItem("domain", "domain", name);
}

bool CDomainConfig::GetDomain(const std::string& name, DomainRecord& out) {
    if (!FindItem("domain", "domain", name))
        return false;
    FillRecord(out);
    return true;
}

bool CDomainConfig::NtDomainExists(const std::string& ntDomain) {
    return FindItem("domain", "ntauthdomain", ntDomain);
}

bool CDomainConfig::GetDomainByNtDomain(const std::string& ntDomain, DomainRecord& out) {
    if (!FindItem("domain", "ntauthdomain", ntDomain))
        return false;
    FillRecord(out);
    return true;
}

std::string CDomainConfig::GetPrimaryDomain() {
    if (!EnterTable("domain"))
        return "";
    while (m_doc.FindElem("item"))
        if (recordfields::ParseNumber(StoreChildText(m_doc, "type")) == 1)
            return recordfields::Cut(StoreChildText(m_doc, "domain"), 64);
    return "";
}

bool CDomainConfig::GetAllDomains(std::vector<DomainRecord>& out) {
    out.clear();
    if (!EnterTable("domain"))
        return false;
    while (m_doc.FindElem("item")) {
        DomainRecord rec;
        FillRecord(rec);
        out.push_back(std::move(rec));
    }
    return true;
}

int CDomainConfig::GetDomainCount() {
    if (!EnterTable("domain"))
        return 0;
    int count = 0;
    while (m_doc.FindElem("item"))
        ++count;
    return count;
}

bool CDomainConfig::ListDomains(std::string& out) {
    return StoreTableMarkup(m_doc, "domain", out);
}

bool CDomainConfig::AddDomain(const DomainRecord& record) {
    if (!IsSafeName(record.domain))
        return false;
    CConfigEdit edit(m_path);
    Load(true);
    if (DomainExists(record.domain) || DomainAliasExists(record.domain))
        return false;
    if (!record.ntauthdomain.empty() && NtDomainExists(record.ntauthdomain))
        return false;
    // The file decides which domain is primary, whatever this process holds.
    bool becomesPrimary = GetPrimaryDomain().empty();
    if (!becomesPrimary && record.type == 1)
        return false;

    if (!EnterTable("domain"))
        return false;
    m_doc.OutOfElem(); // current = the domain table
    m_doc.AddChildElem("item", "");
    m_doc.IntoElem();
    for (const auto& f : kFields) {
        std::string value = f.Get(record);
        if (f.number == &R::type)
            value = becomesPrimary ? "1" : std::to_string(static_cast<unsigned>(record.type));
        m_doc.AddChildElem(f.key, value.c_str());
    }
    if (!Save())
        return false;
    if (becomesPrimary)
        SetPrimaryDomain(record.domain);
    return true;
}

// Rewrites the keys of the current item from the record and adds the missing ones.
void CDomainConfig::WriteItemKeys(const DomainRecord& record, bool rename) {
    std::set<std::string> present;
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem()) {
        std::string tag = m_doc.GetChildTagName();
        present.insert(tag);
        if (tag == "domain") {
            if (rename)
                m_doc.SetChildData(record.domain.c_str());
            continue;
        }
        const auto* f = FindField(kFields, tag);
        if (f && f->number != &R::type && f->text != &R::domain)
            m_doc.SetChildData(f->Get(record).c_str());
    }
    for (const auto& f : kFields)
        if (!IsOriginalKey(f.key) && !present.count(f.key))
            m_doc.AddChildElem(f.key, f.Get(record).c_str());
}

bool CDomainConfig::ModifyLoaded(const DomainRecord& record, bool renamePrimary) {
    std::string primary = GetPrimaryDomain();
    if (renamePrimary) {
        if (!IsSafeName(record.domain) || primary.empty())
            return false;
        if (DomainExists(record.domain) || DomainAliasExists(record.domain))
            return false;
    }
    if (!record.ntauthdomain.empty()) {
        DomainRecord owner;
        if (GetDomainByNtDomain(record.ntauthdomain, owner) &&
            !EqualsNoCase(owner.domain, renamePrimary ? primary : record.domain))
            return false;
    }
    if (!FindItem("domain", "domain", renamePrimary ? primary : record.domain))
        return false;
    WriteItemKeys(record, renamePrimary);
    if (renamePrimary)
        RenameAliasTargets(primary, record);
    return Save();
}

bool CDomainConfig::ModifyDomain(const DomainRecord& record, bool renamePrimary) {
    CConfigEdit edit(m_path);
    Load(true);
    return ModifyLoaded(record, renamePrimary);
}

bool CDomainConfig::ModifyDomainsLoaded(const std::vector<DomainRecord>& records) {
    for (const auto& rec : records) {
        DomainRecord owner;
        if (!rec.ntauthdomain.empty() && GetDomainByNtDomain(rec.ntauthdomain, owner) &&
            !EqualsNoCase(owner.domain, rec.domain))
            return false;
    }
    if (!EnterTable("domain"))
        return false;
    bool matched = false;
    while (m_doc.FindElem("item")) {
        std::string name = StoreChildText(m_doc, "domain");
        for (const auto& rec : records) {
            if (EqualsNoCase(rec.domain, name)) {
                WriteItemKeys(rec, false);
                matched = true;
                break;
            }
        }
    }
    return matched && Save();
}

bool CDomainConfig::ModifyDomains(const std::vector<DomainRecord>& records) {
    CConfigEdit edit(m_path);
    Load(true);
    return ModifyDomainsLoaded(records);
}

bool CDomainConfig::DeleteDomain(const std::string& name) {
    CConfigEdit edit(m_path);
    Load(true);
    if (EqualsNoCase(name, GetPrimaryDomain()) || EqualsNoCase(name, ::GetPrimaryDomain()))
        return false;
    std::vector<std::string> aliases;
    GetAliasesOfDomain(name, aliases);
    if (!FindItem("domain", "domain", name))
        return false;
    m_doc.RemoveElem();
    for (const auto& alias : aliases)
        DeleteDomainAlias(alias, false);
    return Save();
}

bool CDomainConfig::IsDomainEmpty(const std::string& name) {
    if (name.empty())
        return false;
    // An item of the domain in `table` of a store document; rootFound tells whether the
    // document has its `database` root at all.
    auto anyItemOf = [&](CXmlDoc& doc, const char* table, bool& rootFound) {
        doc.ResetPos();
        rootFound = doc.FindElem("database");
        if (!StoreEnterTable(doc, table))
            return false;
        while (doc.FindElem("item"))
            if (EqualsNoCase(StoreChildText(doc, "domain"), name))
                return true;
        return false;
    };
    bool root = false;
    CUserAuthConfig users;
    if (anyItemOf(*users.GetDoc(), "user", root) || !root)
        return false;
    if (anyItemOf(*users.GetDoc(), "useralias", root))
        return false;
    // The group store's own shared copy, read as CMailGroupConfig reads it.
    CXmlDoc groups;
    bool reloaded = false;
    CSharedConfigFile::Get(GetProgramFolder() / "mailgroup.cfg").Load(groups, false, reloaded);
    if (anyItemOf(groups, "group", root) || !root)
        return false;
    return true;
}

bool CDomainConfig::DomainAliasExists(const std::string& alias) {
    return FindItem("domainalias", "aliasdomain", alias);
}

bool CDomainConfig::GetDomainAlias(const std::string& alias, DomainAliasRecord& out) {
    if (!FindItem("domainalias", "aliasdomain", alias))
        return false;
    out = DomainAliasRecord{};
    out.aliasdomain = recordfields::Cut(StoreChildText(m_doc, "aliasdomain"), 64);
    out.realdomain = recordfields::Cut(StoreChildText(m_doc, "realdomain"), 64);
    return true;
}

bool CDomainConfig::GetDomainByAlias(const std::string& alias, DomainRecord& out) {
    DomainAliasRecord rec;
    return GetDomainAlias(alias, rec) && GetDomain(rec.realdomain, out);
}

bool CDomainConfig::GetAliasesOfDomain(const std::string& domain, std::vector<std::string>& out) {
    if (domain.empty() || !EnterTable("domainalias"))
        return false;
    while (m_doc.FindElem("item"))
        if (EqualsNoCase(StoreChildText(m_doc, "realdomain"), domain))
            out.push_back(recordfields::Cut(StoreChildText(m_doc, "aliasdomain"), 64));
    return true;
}

bool CDomainConfig::GetAllDomainAliases(std::vector<DomainAliasRecord>& out) {
    out.clear();
    if (!EnterTable("domainalias"))
        return false;
    while (m_doc.FindElem("item")) {
        DomainAliasRecord rec;
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem()) {
            std::string tag = m_doc.GetChildTagName();
            if (EqualsNoCase(tag, "aliasdomain"))
                rec.aliasdomain = recordfields::Cut(m_doc.GetChildData(), 64);
            else if (EqualsNoCase(tag, "realdomain"))
                rec.realdomain = recordfields::Cut(m_doc.GetChildData(), 64);
        }
        out.push_back(std::move(rec));
    }
    return true;
}

bool CDomainConfig::ListDomainAliases(std::string& out) {
    return StoreTableMarkup(m_doc, "domainalias", out);
}

bool CDomainConfig::AddDomainAlias(const DomainAliasRecord& record) {
    if (!IsSafeName(record.aliasdomain))
        return false;
    CConfigEdit edit(m_path);
    Load(true);
    if (DomainExists(record.aliasdomain) || DomainAliasExists(record.aliasdomain))
        return false;
    if (!EnterTable("domainalias"))
        return false;
    m_doc.OutOfElem();
    m_doc.AddChildElem("item", "");
    m_doc.IntoElem();
    m_doc.AddChildElem("aliasdomain", record.aliasdomain.c_str());
    m_doc.AddChildElem("realdomain", record.realdomain.c_str());
    return Save();
}

bool CDomainConfig::DeleteDomainAlias(const std::string& alias, bool save) {
    if (!save)
        return FindItem("domainalias", "aliasdomain", alias) && m_doc.RemoveElem();
    CConfigEdit edit(m_path);
    Load(true);
    if (!FindItem("domainalias", "aliasdomain", alias))
        return false;
    m_doc.RemoveElem();
    return Save();
}

bool CDomainConfig::RenameAliasTargets(const std::string& oldName, const DomainRecord& record) {
    if (!EnterTable("domainalias"))
        return false;
    while (m_doc.FindElem("item")) {
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem())
            if (m_doc.GetChildTagName() == "realdomain" && m_doc.GetChildData() == oldName)
                m_doc.SetChildData(record.domain.c_str());
    }
    return true;
}
