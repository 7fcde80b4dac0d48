#include "common/accounts/adminuserconfig.h"

#include "common/accounts/passwords.h"
#include "common/accounts/recordfields.h"
#include "common/accounts/storeitems.h"
#include "common/configfile.h"
#include "common/digests.h"
#include "common/processsettings.h"

using recordfields::Cut;
using recordfields::EqualsNoCase;

std::filesystem::path CAdminUserConfig::FilePath() {
    return GetProgramFolder() / "adminuser.cfg";
}

std::string CAdminUserConfig::StoredPassword(const std::string& password) {
    return EncodePassword(password, PasswordSchemeCrypt);
}

CAdminUserConfig::CAdminUserConfig()
    // A forced load keeps the old stamp of the shared copy.
    : CAccountStore(FilePath(), CSharedConfigFile::ForcedStamp::KeepOld) {
    Load(false);
}

CAdminUserConfig::~CAdminUserConfig() = default;

// Leaves the found item as the current element.
bool CAdminUserConfig::FindItem(const std::string& name) {
    if (!StoreEnterTable(m_doc, "adminuser"))
        return false;
    while (m_doc.FindElem("item"))
        if (EqualsNoCase(StoreChildText(m_doc, "username"), name))
            return true;
    return false;
}

bool CAdminUserConfig::AdminUserExists(const AdminUserRecord& record) {
    return FindItem(record.username);
}

bool CAdminUserConfig::AddAdminUser(const AdminUserRecord& record) {
    CConfigEdit edit(m_path);
    Load(true);
    if (AdminUserExists(record) || !StoreEnterTable(m_doc, "adminuser"))
        return false;
    m_doc.OutOfElem();
    m_doc.AddChildElem("item", "");
    m_doc.IntoElem();
    m_doc.AddChildElem("username", record.username.c_str());
    m_doc.AddChildElem("password", StoredPassword(record.password).c_str());
    m_doc.AddChildElem("description", record.description.c_str());
    m_doc.AddChildElem("usertype", std::to_string(record.usertype).c_str());
    m_doc.AddChildElem("adminrange", record.adminrange.c_str());
    return Save();
}

bool CAdminUserConfig::ModifyAdminUser(const AdminUserRecord& record) {
    CConfigEdit edit(m_path);
    Load(true);
    if (!FindItem(record.username))
        return false;
    bool hasDescription = false, hasType = false, hasRange = false;
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem()) {
        std::string tag = m_doc.GetChildTagName();
        hasDescription = hasDescription || tag == "description";
        hasType = hasType || tag == "usertype";
        hasRange = hasRange || tag == "adminrange";
        if (EqualsNoCase(tag, "password"))
            m_doc.SetChildData(StoredPassword(record.password).c_str());
        else if (EqualsNoCase(tag, "description"))
            m_doc.SetChildData(record.description.c_str());
        else if (EqualsNoCase(tag, "usertype"))
            m_doc.SetChildData(std::to_string(record.usertype).c_str());
        else if (EqualsNoCase(tag, "adminrange"))
            m_doc.SetChildData(record.adminrange.c_str());
    }
    if (!hasDescription)
        m_doc.AddChildElem("description", record.description.c_str());
    if (!hasType)
        m_doc.AddChildElem("usertype", std::to_string(record.usertype).c_str());
    if (!hasRange)
        m_doc.AddChildElem("adminrange", record.adminrange.c_str());
    return Save();
}

bool CAdminUserConfig::DeleteAdminUser(const std::string& name) {
    CConfigEdit edit(m_path);
    Load(true);
    if (!FindItem(name))
        return false;
    m_doc.RemoveElem();
    return Save();
}

bool CAdminUserConfig::GetAdminUser(const std::string& name, AdminUserRecord& out) {
    if (!FindItem(name))
        return false;
    out = AdminUserRecord{};
    out.username = Cut(StoreChildText(m_doc, "username"), 64);
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem()) {
        std::string tag = m_doc.GetChildTagName();
        if (EqualsNoCase(tag, "password"))
            out.password = Cut(m_doc.GetChildData(), MaxStoredPasswordLength);
        else if (EqualsNoCase(tag, "description"))
            out.description = Cut(m_doc.GetChildData(), 256);
        else if (EqualsNoCase(tag, "usertype"))
            out.usertype = static_cast<int>(recordfields::ParseNumber(m_doc.GetChildData()));
        else if (EqualsNoCase(tag, "adminrange"))
            out.adminrange = m_doc.GetChildData();
    }

    std::string stored;
    if (!HasPasswordPrefix(out.password) && StoreFindChild(m_doc, "password", stored)) {
        // Older plain form: the caller still checks it as read, the file gets the hashed form.
        CConfigEdit edit(m_path);
        Load(true);
        if (FindItem(name) && StoreFindChild(m_doc, "password", stored) && !HasPasswordPrefix(stored)) {
            m_doc.SetChildData(StoredPassword(stored).c_str());
            Save();
        }
    }
    return true;
}

bool CAdminUserConfig::UpgradePassword(const std::string& name, const std::string& stored,
                                       const std::string& password) {
    const std::string hashed = StoredPassword(password);
    CConfigEdit edit(m_path);
    Load(true);
    std::string current;
    if (!FindItem(name) || !StoreFindChild(m_doc, "password", current) ||
        current.substr(0, MaxStoredPasswordLength) != stored)
        return false;
    m_doc.SetChildData(hashed.c_str());
    return Save();
}

bool CAdminUserConfig::ListAdminUsers(std::string& out) {
    return StoreTableMarkup(m_doc, "adminuser", out);
}
