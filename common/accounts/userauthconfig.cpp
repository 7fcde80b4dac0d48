#include "common/accounts/userauthconfig.h"

#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/passwords.h"
#include "common/accounts/recordfields.h"
#include "common/accounts/storeitems.h"
#include "common/configfile.h"
#include "common/processsettings.h"

#include <ctime>

using recordfields::Cut;
using recordfields::EqualsNoCase;
using recordfields::Field;
using recordfields::Format;
using R = UserRecord;

namespace {

// Every key of a user item, in the order AddUser writes them; sendmaxmsgsize is last
// because AddUser leaves it out.
const Field<R> kFields[] = {
    {"name", &R::name, 64},
    {"domain", &R::domain, 64},
    {"password", &R::password, MaxStoredPasswordLength},
    {"fullname", &R::fullname, MaxFullNameLength},
    {"description", &R::description, 256},
    {"authtype", &R::authtype},
    {"accountstatus", &R::accountstatus},
    {"remotecontrol", &R::remotecontrol},
    {"sendcontrol", &R::sendcontrol},
    {"recvcontrol", &R::recvcontrol},
    {"allowalldomain", &R::allowalldomain},
    {"extdomainlist", &R::extdomainlist, 512},
    {"mailquota", &R::mailquota},
    {"mailtotallimit", &R::mailtotallimit},
    {"warninglimit", &R::warninglimit},
    {"autoreplystatus", &R::autoreplystatus},
    {"forwardaddr", &R::forwardaddr, 512},
    {"savecopy", &R::savecopy},
    {"lastvisittime", &R::lastvisittime, Format::Unsigned},
    {"publicinfo", &R::publicinfo},
    {"homeaddress", &R::homeaddress, 256},
    {"homephone", &R::homephone, 32},
    {"mobile", &R::mobile, 32},
    {"organizationunit", &R::organizationunit, 128},
    {"jobtitle", &R::jobtitle, 128},
    {"office", &R::office, 128},
    {"officephone", &R::officephone, 32},
    {"mailnotifystatus", &R::mailnotifystatus},
    {"usedmailquota", &R::usedmailquota},
    {"usedmailtotallimit", &R::usedmailtotallimit},
    {"pop3control", &R::pop3control},
    {"imapcontrol", &R::imapcontrol},
    {"webmailcontrol", &R::webmailcontrol},
    {"netstorecontrol", &R::netstorecontrol},
    {"calendarcontrol", &R::calendarcontrol},
    {"notebookcontrol", &R::notebookcontrol},
    {"chgpassword", &R::chgpassword},
    {"externalpop3", &R::externalpop3},
    {"createtime", &R::createtime, Format::Unsigned},
    {"expiretime", &R::expiretime},
    {"pwdquestion", &R::pwdquestion, 256},
    {"pwdanswer", &R::pwdanswer, 64},
    {"netstorequota", &R::netstorequota},
    {"netstoretotallimit", &R::netstoretotallimit},
    {"usednetstorequota", &R::usednetstorequota},
    {"usednetstoretotallimit", &R::usednetstoretotallimit},
    {"spamassassin", &R::spamassassin},
    {"publiccontact", &R::publiccontact},
    {"modifyuserinfo", &R::modifyuserinfo},
    {"autoforward", &R::autoforward},
    {"autoreply", &R::autoreply},
    {"smsnotify", &R::smsnotify},
    {"sendsms", &R::sendsms},
    {"sendmaxmsgsize", &R::sendmaxmsgsize},
};

// Keys a change adds to an item that lacks them, in this order; the keys of the oldest
// files are never added.
const char* const kAddedWhenMissing[] = {
    "sendcontrol",
    "recvcontrol",
    "allowalldomain",
    "extdomainlist",
    "savecopy",
    "publicinfo",
    "homeaddress",
    "homephone",
    "mobile",
    "organizationunit",
    "jobtitle",
    "office",
    "officephone",
    "mailnotifystatus",
    "sendmaxmsgsize",
    "usedmailquota",
    "usedmailtotallimit",
    "pop3control",
    "imapcontrol",
    "webmailcontrol",
    "netstorecontrol",
    "calendarcontrol",
    "notebookcontrol",
    "chgpassword",
    "externalpop3",
    "createtime",
    "expiretime",
    "pwdquestion",
    "pwdanswer",
    "netstorequota",
    "netstoretotallimit",
    "usednetstorequota",
    "usednetstoretotallimit",
    "spamassassin",
    "publiccontact",
    "modifyuserinfo",
    "autoforward",
    "autoreply",
    "smsnotify",
    "sendsms",
};

// The field of a tag; older files call the status key "accoutstatus".
const Field<R>* UserField(std::string_view tag) {
    if (EqualsNoCase(tag, "accoutstatus"))
        return recordfields::FindField(kFields, "accountstatus");
    return recordfields::FindField(kFields, tag);
}

bool IsIdentityKey(const Field<R>* f) {
    return f->text == &R::name || f->text == &R::domain;
}

// Domain as written: empty for the primary domain.
std::string StoredDomain(const std::string& domain) {
    return EqualsNoCase(domain, ::GetPrimaryDomain()) ? std::string() : domain;
}

// The domain an item belongs to: its `domain` text, the primary domain when that is
// empty, and empty when the item has no `domain` child at all.
std::string ItemDomain(CXmlDoc& doc, const std::string& primary) {
    std::string text;
    if (!StoreFindChild(doc, "domain", text))
        return "";
    return text.empty() ? primary : text;
}

// Asked while both stores' locks are held (see UserStoreFile), so that a group
// of the name cannot be added between this check and the save.
bool IsGroupName(const std::string& name, const std::string& domain) {
    CMailGroupConfig groups;
    groups.Load(true);
    return groups.GroupExists(name, domain);
}

} // namespace

std::filesystem::path CUserAuthConfig::FilePath() {
    return GetProgramFolder() / "userauth.cfg";
}

CUserAuthConfig::CUserAuthConfig() : CAccountStore(FilePath()) {
    Load(false);
}

CUserAuthConfig::~CUserAuthConfig() = default;

void CUserAuthConfig::SplitAddress(const std::string& address, std::string& name, std::string& domain) {
    size_t at = address.find('@');
    name = address.substr(0, at);
    domain = at == std::string::npos ? std::string() : address.substr(at + 1);
}

bool CUserAuthConfig::EnterTable(const char* table) {
    return StoreEnterTable(m_doc, table);
}

// Leaves the first matching item as the current element.
bool CUserAuthConfig::FindItem(const char* table, const char* nameKey, const std::string& name,
                               const std::string& domain) {
    if (!EnterTable(table))
        return false;
    std::string primary = ::GetPrimaryDomain();
    std::string wanted = domain.empty() ? primary : domain;
    while (m_doc.FindElem("item"))
        if (EqualsNoCase(StoreChildText(m_doc, nameKey), name) &&
            EqualsNoCase(ItemDomain(m_doc, primary), wanted))
            return true;
    return false;
}

void CUserAuthConfig::FillUser(UserRecord& out) {
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem()) {
        const auto* f = UserField(m_doc.GetChildTagName());
        if (f && !IsIdentityKey(f))
            f->Set(out, m_doc.GetChildData());
    }
    out.pwdencrypt = PasswordSchemeOf(out.password);
}

bool CUserAuthConfig::GetUser(const std::string& name, const std::string& domain, UserRecord& out) {
    if (!FindItem("user", "name", name, domain))
        return false;
    out = UserRecord{};
    out.name = Cut(StoreChildText(m_doc, "name"), 64);
    out.domain = Cut(ItemDomain(m_doc, ::GetPrimaryDomain()), 64);
    FillUser(out);

    std::string stored;
    if (!HasPasswordPrefix(out.password) && StoreFindChild(m_doc, "password", stored)) {
        // Older plain password: keep it in the record for this login, store its digest form.
        CConfigEdit edit(m_path);
        Load(true);
        if (FindItem("user", "name", name, domain) && StoreFindChild(m_doc, "password", stored) &&
            !HasPasswordPrefix(stored)) {
            m_doc.SetChildData(EncodePassword(stored, PasswordSchemeMd5).c_str());
            Save();
        }
    }
    return true;
}

bool CUserAuthConfig::UpgradePassword(const std::string& name, const std::string& domain,
                                      const std::string& stored, const std::string& password) {
    const std::string hashed = EncodePassword(password, PasswordSchemeCrypt);
    CConfigEdit edit(m_path);
    Load(true);
    std::string current;
    if (!FindItem("user", "name", name, domain) || !StoreFindChild(m_doc, "password", current) ||
        current.substr(0, MaxStoredPasswordLength) != stored)
        return false;
    m_doc.SetChildData(hashed.c_str());
    return Save();
}

bool CUserAuthConfig::GetUserByAddress(const std::string& address, UserRecord& out) {
    std::string name, domain;
    SplitAddress(address, name, domain);
    return GetUser(name, domain, out);
}

bool CUserAuthConfig::UserExists(const std::string& name, const std::string& domain) {
    return FindItem("user", "name", name, domain);
}

bool CUserAuthConfig::UserExistsByAddress(const std::string& address) {
    std::string name, domain;
    SplitAddress(address, name, domain);
    return UserExists(name, domain);
}

bool CUserAuthConfig::GetAllUsers(std::vector<UserRecord>& out) {
    out.clear();
    if (!EnterTable("user"))
        return false;
    while (m_doc.FindElem("item")) {
        UserRecord rec;
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem())
            if (const auto* f = UserField(m_doc.GetChildTagName()))
                f->Set(rec, m_doc.GetChildData());
        rec.pwdencrypt = PasswordSchemeOf(rec.password);
        out.push_back(std::move(rec));
    }
    return true;
}

int CUserAuthConfig::AddUser(const UserRecord& record) {
    if (!StoreAccountNameAllowed(record.name, record.domain) || !IsStorablePassword(record.password))
        return AddAccountFailed;
    // The slow hash is made before the lock, so other writers and logins do not wait for it.
    const std::string password = EncodePassword(record.password, record.pwdencrypt);
    CConfigEdit edit(m_path);
    CConfigEdit groupEdit(GroupStoreFile);
    Load(true);
    if (UserExists(record.name, record.domain))
        return AddAccountUserExists;
    if (UserAliasExists(record.name, record.domain))
        return AddAccountAliasExists;
    if (IsGroupName(record.name, record.domain))
        return AddAccountGroupExists;
    if (!EnterTable("user"))
        return AddAccountFailed;

    UserRecord rec = record;
    rec.domain = StoredDomain(record.domain);
    rec.password = password;
    rec.createtime = rec.lastvisittime = static_cast<int64_t>(std::time(nullptr));
    m_doc.OutOfElem();
    m_doc.AddChildElem("item", "");
    m_doc.IntoElem();
    for (const auto& f : kFields)
        if (f.wide != &R::sendmaxmsgsize)
            m_doc.AddChildElem(f.key, f.Get(rec).c_str());
    return Save() ? AddAccountOk : AddAccountFailed;
}

// Rewrites the keys of the current item from the record and adds the missing ones.
void CUserAuthConfig::WriteUserKeys(const UserRecord& record, const std::vector<const char*>& added) {
    UserRecord rec = record;
    rec.password = EncodePassword(record.password, record.pwdencrypt);
    std::vector<const Field<R>*> present;
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem()) {
        const auto* f = UserField(m_doc.GetChildTagName());
        if (!f || IsIdentityKey(f))
            continue;
        present.push_back(f);
        if ((f->wide == &R::lastvisittime || f->wide == &R::createtime) && rec.*(f->wide) == 0)
            continue;
        m_doc.SetChildData(f->Get(rec).c_str());
    }
    std::vector<const char*> keys(std::begin(kAddedWhenMissing), std::end(kAddedWhenMissing));
    keys.insert(keys.end(), added.begin(), added.end());
    for (const char* key : keys) {
        const auto* f = UserField(key);
        bool has = false;
        for (const auto* p : present)
            has = has || p == f;
        if (has || (f->wide == &R::createtime && rec.createtime == 0))
            continue;
        present.push_back(f);
        m_doc.AddChildElem(key, f->Get(rec).c_str());
    }
}

bool CUserAuthConfig::ModifyUserLoaded(const UserRecord& record, const std::vector<const char*>& added) {
    if (!IsStorablePassword(record.password) || !FindItem("user", "name", record.name, record.domain))
        return false;
    WriteUserKeys(record, added);
    return Save();
}

bool CUserAuthConfig::ModifyUser(const UserRecord& record) {
    CConfigEdit edit(m_path);
    Load(true);
    return ModifyUserLoaded(record);
}

bool CUserAuthConfig::ModifyUsers(const std::vector<UserRecord>& records) {
    CConfigEdit edit(m_path);
    Load(true);
    if (!EnterTable("user"))
        return false;
    std::string primary = ::GetPrimaryDomain();
    bool anyItem = false;
    while (m_doc.FindElem("item")) {
        anyItem = true;
        std::string name = StoreChildText(m_doc, "name");
        std::string domain = ItemDomain(m_doc, primary);
        for (const auto& rec : records) {
            if (!IsStorablePassword(rec.password))
                return false;
            if (EqualsNoCase(rec.name, name) &&
                EqualsNoCase(rec.domain.empty() ? primary : rec.domain, domain)) {
                WriteUserKeys(rec);
                break;
            }
        }
    }
    return anyItem && Save();
}

bool CUserAuthConfig::DeleteUser(const std::string& name, const std::string& domain) {
    std::string mailbox = domain.empty() ? name : name + "@" + domain;
    if (!UserExists(name, domain))
        return false;
    // Group memberships go first, outside this file's lock (see AddUser).
    {
        CMailGroupConfig groups;
        groups.RemoveFromAllGroups(mailbox);
    }
    CConfigEdit edit(m_path);
    Load(true);
    if (!FindItem("user", "name", name, domain))
        return false;
    m_doc.RemoveElem();
    DeleteAliasesOfMailbox(mailbox);
    return Save();
}

bool CUserAuthConfig::ListUsers(std::string& out) {
    return StoreTableMarkup(m_doc, "user", out);
}

bool CUserAuthConfig::GetUserItemXml(const std::string& address, std::string& out) {
    std::string name, domain;
    SplitAddress(address, name, domain);
    if (address.find('@') != std::string::npos && domain.empty())
        return false;
    if (!EnterTable("user"))
        return false;
    std::string primary = ::GetPrimaryDomain();
    std::string wanted = domain.empty() ? primary : domain;
    bool found = false;
    while (m_doc.FindElem("item")) {
        if (EqualsNoCase(StoreChildText(m_doc, "name"), name) &&
            EqualsNoCase(ItemDomain(m_doc, primary), wanted)) {
            out = StoreCurrentMarkup(m_doc); // with duplicates the last one wins
            found = true;
        }
    }
    return found;
}

bool CUserAuthConfig::ModifyUserFromXml(const std::string& address, const std::string& markup) {
    CXmlDoc overlay;
    if (!overlay.SetDoc(markup.c_str()))
        return false;
    CConfigEdit edit(m_path);
    Load(true);
    UserRecord rec;
    if (!GetUserByAddress(address, rec))
        return false;
    overlay.ResetPos();
    overlay.FindElem();
    // The keys asked for are added to an item that lacks them: a change
    // that is not saved must not be reported as made.
    std::vector<const char*> added;
    while (overlay.FindChildElem()) {
        const auto* f = UserField(overlay.GetChildTagName());
        if (f && !IsIdentityKey(f)) {
            f->Set(rec, overlay.GetChildData());
            added.push_back(f->key);
        }
    }
    return ModifyUserLoaded(rec, added);
}

bool CUserAuthConfig::GetUserAlias(const std::string& aliasName, const std::string& domain,
                                   UserAliasRecord& out) {
    if (!FindItem("useralias", "aliasname", aliasName, domain))
        return false;
    out = UserAliasRecord{};
    out.aliasname = Cut(StoreChildText(m_doc, "aliasname"), 64);
    out.domain = Cut(ItemDomain(m_doc, ::GetPrimaryDomain()), 64);
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem()) {
        std::string tag = m_doc.GetChildTagName();
        if (EqualsNoCase(tag, "realmailbox"))
            out.realmailbox = Cut(m_doc.GetChildData(), 128);
        else if (EqualsNoCase(tag, "description"))
            out.description = Cut(m_doc.GetChildData(), 128);
    }
    return true;
}

bool CUserAuthConfig::GetUserAliasByAddress(const std::string& address, UserAliasRecord& out) {
    std::string name, domain;
    SplitAddress(address, name, domain);
    return GetUserAlias(name, domain, out);
}

bool CUserAuthConfig::GetUserByAlias(const std::string& address, UserRecord& out) {
    UserAliasRecord alias;
    return GetUserAliasByAddress(address, alias) && GetUserByAddress(alias.realmailbox, out);
}

bool CUserAuthConfig::UserAliasExists(const std::string& aliasName, const std::string& domain) {
    return FindItem("useralias", "aliasname", aliasName, domain);
}

bool CUserAuthConfig::UserAliasExistsByAddress(const std::string& address) {
    std::string name, domain;
    SplitAddress(address, name, domain);
    return UserAliasExists(name, domain);
}

int CUserAuthConfig::AddUserAlias(const UserAliasRecord& record) {
    if (!StoreAccountNameAllowed(record.aliasname, record.domain) ||
        record.realmailbox.size() > StoreAddressWidth)
        return AddAccountFailed;
    CConfigEdit edit(m_path);
    CConfigEdit groupEdit(GroupStoreFile);
    Load(true);
    if (UserExists(record.aliasname, record.domain))
        return AddAccountUserExists;
    if (UserAliasExists(record.aliasname, record.domain))
        return AddAccountAliasExists;
    if (IsGroupName(record.aliasname, record.domain))
        return AddAccountGroupExists;
    if (!EnterTable("useralias"))
        return AddAccountFailed;
    m_doc.OutOfElem();
    m_doc.AddChildElem("item", "");
    m_doc.IntoElem();
    m_doc.AddChildElem("aliasname", record.aliasname.c_str());
    m_doc.AddChildElem("domain", StoredDomain(record.domain).c_str());
    m_doc.AddChildElem("realmailbox", record.realmailbox.c_str());
    m_doc.AddChildElem("description", record.description.c_str());
    return Save() ? AddAccountOk : AddAccountFailed;
}

bool CUserAuthConfig::ModifyUserAlias(const UserAliasRecord& record) {
    CConfigEdit edit(m_path);
    Load(true);
    if (!FindItem("useralias", "aliasname", record.aliasname, record.domain))
        return false;
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem()) {
        std::string tag = m_doc.GetChildTagName();
        if (EqualsNoCase(tag, "realmailbox"))
            m_doc.SetChildData(record.realmailbox.c_str());
        else if (EqualsNoCase(tag, "description"))
            m_doc.SetChildData(record.description.c_str());
    }
    return Save();
}

bool CUserAuthConfig::DeleteUserAlias(const std::string& aliasName, const std::string& domain) {
    CConfigEdit edit(m_path);
    Load(true);
    if (!FindItem("useralias", "aliasname", aliasName, domain))
        return false;
    m_doc.RemoveElem();
    return Save();
}

bool CUserAuthConfig::DeleteAliasesOfMailbox(const std::string& mailbox) {
    if (mailbox.empty() || !EnterTable("useralias"))
        return false;
    while (m_doc.FindElem("item"))
        if (EqualsNoCase(StoreChildText(m_doc, "realmailbox"), mailbox))
            m_doc.RemoveElem(); // the cursor moves back, so the walk goes on after it
    return true;
}

bool CUserAuthConfig::ListUserAliases(std::string& out) {
    return StoreTableMarkup(m_doc, "useralias", out);
}
