#include "initializers/wizardstores.h"

#include <sys/stat.h>

#include <initializer_list>

#include "common/accounts/adminuserconfig.h"
#include "common/configfile.h"
#include "common/configkeys.h"
#include "common/processsettings.h"
#include "common/sslcertmanager.h"

namespace {

const char* const NewFiles[][2] = {
    {"domain.cfg",
     "<database>\r\n<domain>\r\n</domain>\r\n<domainalias>\r\n</domainalias>\r\n</database>\r\n"},
    {"userauth.cfg", "<database>\r\n<user>\r\n</user>\r\n<useralias>\r\n</useralias>\r\n</database>\r\n"},
    {"mailgroup.cfg", "<database>\r\n<group>\r\n</group>\r\n</database>\r\n"},
    {"adminuser.cfg", "<database>\r\n<adminuser>\r\n</adminuser>\r\n</database>\r\n"},
    {"system.cfg", "<database>\r\n</database>\r\n"},
};

// Makes database/path... the current element, adding what is missing.
bool EnterOrAdd(CXmlDoc& doc, std::initializer_list<const char*> path) {
    if (!HasDatabase(doc))
        return false;
    for (const char* name : path) {
        doc.ResetChildPos();
        if (!doc.FindChildElem(name) && !doc.AddChildElem(name, ""))
            return false;
        if (!doc.IntoElem())
            return false;
    }
    return true;
}

// Sets a child of the current element, adding it when missing.
void SetChildValue(CXmlDoc& doc, const char* key, const std::string& value) {
    doc.ResetChildPos();
    if (doc.FindChildElem(key)) {
        if (doc.GetChildData() != value)
            doc.SetChildData(value);
    } else {
        doc.AddChildElem(key, value);
    }
}

// Runs the change on the newest system.cfg under its lock; saves only what
// changed.
template <class Change> bool ChangeConfig(CConfigFile& store, Change change) {
    CConfigEdit edit(store.GetPath());
    store.Load(true);
    CXmlDoc& doc = *store.GetDoc();
    std::string before = doc.GetDoc();
    if (!change(doc))
        return false;
    return doc.GetDoc() == before || store.Save();
}

} // namespace

bool PrepareConfigFiles() {
    // Installed files that hold secrets are the owner's: a copy of dist/ leaves
    // them readable by everyone. A group's access given on purpose stays.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(GetProgramFolder(), error)) {
        struct stat st {};
        if (IsSecretConfigFile(entry.path().filename().string()) && ::lstat(entry.path().c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && (st.st_mode & 0007) != 0)
            ::chmod(entry.path().c_str(), st.st_mode & 07700);
    }
    bool ok = true;
    for (const auto& [name, text] : NewFiles) {
        std::filesystem::path path = GetProgramFolder() / name;
        CConfigEdit edit(path);
        std::error_code ec;
        if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) > 0)
            continue;
        ok = WriteFileText(path, text, false) && ok;
    }
    return ok;
}

bool HasAdministrator() {
    CAdminUserConfig admins;
    admins.Load(true);
    CXmlDoc& doc = *admins.GetDoc();
    if (!FindConfigPath(doc, {"adminuser"}))
        return false;
    doc.ResetChildPos();
    return doc.FindChildElem("item");
}

int AddBuiltInAdministrator(const std::string& password) {
    // Under the file's lock, so that two wizards make one administrator.
    CConfigEdit edit(CAdminUserConfig::FilePath());
    if (HasAdministrator())
        return 1;
    AdminUserRecord record;
    record.username = BuiltInAdministrator;
    record.password = password;
    record.usertype = 0;
    CAdminUserConfig admins;
    return admins.AddAdminUser(record) ? 0 : -1;
}

bool RenewServerCertificate(const std::string& mailDomain, const std::string& hostName) {
    CSystemConfig system;
    std::string active;
    system.GetActiveCertificateName(active);
    if (active.empty())
        return false;
    CSslCertManager manager(GetProgramFolder() / "certs");
    return manager.RenewDefaultCertificate(active, DefaultServerCertRequest(mailDomain, hostName));
}

bool ReadServiceSettings(std::string_view name, ServiceSettings& out) {
    out = {};
    CServiceConfig services;
    CXmlDoc& doc = *services.GetDoc();
    if (!FindConfigPath(doc, {"service"}))
        return false;
    doc.ResetChildPos();
    if (!doc.FindChildElem(name))
        return true;
    doc.IntoElem();
    CConfigKeys()
        .Text("bindip", out.bindip, 65)
        .Int("port", out.port)
        .Int("autorun", out.autorun)
        .Int("timeout", out.timeout)
        .Int("maxconnectnum", out.maxconnectnum)
        .ReadChildren(doc);
    if (out.bindip.empty())
        out.bindip = "0.0.0.0";
    return true;
}

bool ReadLdapInfo(LdapSettings& out) {
    out = {};
    CSystemConfig system;
    CXmlDoc& doc = *system.GetDoc();
    if (!FindConfigPath(doc, {"ldapinfo"}))
        return false;
    CConfigKeys()
        .Text("basedn", out.basedn, 65)
        .Text("rootdn", out.rootdn, 65)
        .Text("rootpwd", out.rootpwd, 33)
        .Int("anonymous", out.anonymous)
        .ReadChildren(doc);
    return true;
}

bool SetSmtpAuthOptions(bool smtpAuth, const std::string& bounceAddress) {
    CSystemConfig system;
    return ChangeConfig(system, [&](CXmlDoc& doc) {
        if (!EnterOrAdd(doc, {"smtpoption", "option"}))
            return false;
        SetChildValue(doc, "sendauth", smtpAuth ? "1" : "0");
        if (!bounceAddress.empty())
            SetChildValue(doc, "bouncemailaddress", bounceAddress);
        return true;
    });
}

bool SetOnlineMode() {
    CSystemConfig system;
    return ChangeConfig(system, [&](CXmlDoc& doc) {
        if (!EnterOrAdd(doc, {"internet"}))
            return false;
        SetChildValue(doc, "onlinemode", "1");
        return true;
    });
}

bool SetLdapServicePort() {
    CServiceConfig services;
    return ChangeConfig(services, [&](CXmlDoc& doc) {
        if (!FindConfigPath(doc, {"service", "ldap"}))
            return false;
        doc.ResetChildPos();
        if (!doc.FindChildElem("port"))
            return false;
        if (doc.GetChildData() != "489")
            doc.SetChildData("489");
        return true;
    });
}
