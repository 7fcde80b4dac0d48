#include "common/accounts/adminuserconfig.h"

#include "common/accounts/recordfields.h"
#include "common/accounts/storeitems.h"
#include "common/configfile.h"
#include "common/digests.h"
#include "common/processsettings.h"

using recordfields::Cut;
using recordfields::EqualsNoCase;

namespace {

bool HasMd5Prefix(const std::string& text) {
    return EqualsNoCase(text.substr(0, 5), "{md5}");
}

} // namespace

std::filesystem::path CAdminUserConfig::FilePath() {
    return GetProgramFolder() / "adminuser.cfg";
}

std::string CAdminUserConfig::StoredPassword(const std::string& password) {
    return HasMd5Prefix(password) ? password : "{md5}" + Md5Hex(password);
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
            out.password = Cut(m_doc.GetChildData(), 64);
        else if (EqualsNoCase(tag, "description"))
            out.description = Cut(m_doc.GetChildData(), 256);
        else if (EqualsNoCase(tag, "usertype"))
            out.usertype = static_cast<int>(recordfields::ParseNumber(m_doc.GetChildData()));
        else if (EqualsNoCase(tag, "adminrange"))
            out.adminrange = m_doc.GetChildData();
    }

    std::string stored;
    if (!HasMd5Prefix(out.password) && StoreFindChild(m_doc, "password", stored)) {
        // Older plain form: the caller still checks it as read, the file gets the digest.
        CConfigEdit edit(m_path);
        Load(true);
        if (FindItem(name) && StoreFindChild(m_doc, "password", stored) && !HasMd5Prefix(stored)) {
            m_doc.SetChildData(StoredPassword(stored).c_str());
            Save();
        }
    }
    return true;
}

bool CAdminUserConfig::ListAdminUsers(std::string& out) {
    return StoreTableMarkup(m_doc, "adminuser", out);
}
