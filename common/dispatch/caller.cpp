#include "common/dispatch/caller.h"

#include "common/accounts/adminuserconfig.h"
#include "common/accounts/domainconfig.h"
#include "common/accounts/passwords.h"
#include "common/accounts/recordfields.h"
#include "common/branding.h"
#include "common/logfile.h"
#include "common/loginthrottle.h"
#include "common/processsettings.h"
#include "common/registry.h"
#include "common/strutil.h"
#include "common/systemconfig.h"
#include "platform/registry.h"

using recordfields::Cut;
using recordfields::EqualsNoCase;
using recordfields::ParseNumber;

namespace {

// The server's throttle: after MaxFailures failures in a row a key is refused
// unchecked until BlockSeconds after its last failure.
CLoginThrottle& Throttle() {
    static CLoginThrottle throttle(
        {LoginThrottle::MaxFailures, LoginThrottle::MaxFailures, 0, LoginThrottle::BlockSeconds});
    return throttle;
}

std::string AccountKey(std::string_view account) {
    return ToLower(account);
}

std::filesystem::path UsableFolder(const std::string& text) {
    std::filesystem::path folder(ReplaceChar(text, '\\', '/'));
    std::error_code ec;
    if (text.empty() || !folder.is_absolute() || !std::filesystem::is_directory(folder, ec))
        return {};
    return folder;
}

} // namespace

bool DispCaller::MayManageDomain(const std::string& domain) const {
    if (kind == SystemAdmin)
        return true;
    if (kind != DomainAdmin)
        return false;
    std::string wanted = domain.empty() ? GetPrimaryDomain() : domain;
    if (wanted.empty())
        return false;
    for (const auto& entry : range)
        if (EqualsNoCase(entry, wanted))
            return true;
    return false;
}

DispCaller CheckAdminLogin(const std::string& user, const std::string& password) {
    DispCaller caller;
    std::string key = "admin:" + user;
    if (user.empty() || password.empty() || LoginThrottle::IsBlocked(key))
        return caller;
    // Without the recorded folder the stores would be those of whatever
    // folder the script runs in.
    if (GetProgramFolder().empty() || RecordedProgramFolder().empty())
        return caller;
    AdminUserRecord record;
    CAdminUserConfig admins;
    if (!admins.GetAdminUser(user, record) || !VerifyPassword(password, record.password)) {
        LoginThrottle::Failed(key);
        return caller;
    }
    LoginThrottle::Succeeded(key);
    if (IsWeakStoredForm(record.password))
        admins.UpgradePassword(record.username, record.password, password);
    caller.name = record.username;
    if (record.usertype == 0) {
        caller.kind = DispCaller::SystemAdmin;
    } else {
        caller.kind = DispCaller::DomainAdmin;
        caller.range = SplitString(record.adminrange, ";", true);
    }
    return caller;
}

bool IsLastSystemAdmin(const std::string& name) {
    CAdminUserConfig admins;
    CXmlDoc* doc = admins.GetDoc();
    doc->ResetPos();
    if (!doc->FindElem("database") || !doc->IntoElem() || !doc->FindElem("adminuser") || !doc->IntoElem())
        return false;
    bool named = false;
    int others = 0;
    while (doc->FindElem("item")) {
        std::string username, type;
        doc->ResetChildPos();
        while (doc->FindChildElem()) {
            if (doc->GetChildTagName() == "username")
                username = doc->GetChildData();
            else if (doc->GetChildTagName() == "usertype")
                type = doc->GetChildData();
        }
        if (ParseNumber(type) != 0)
            continue;
        if (EqualsNoCase(username, name))
            named = true;
        else
            ++others;
    }
    return named && others == 0;
}

namespace LoginThrottle {

bool IsBlocked(std::string_view account) {
    return Throttle().IsRefused(AccountKey(account));
}

void Failed(std::string_view account) {
    Throttle().RecordFailure(AccountKey(account));
}

void Succeeded(std::string_view account) {
    Throttle().RecordSuccess(AccountKey(account));
}

} // namespace LoginThrottle

std::filesystem::path RecordedProgramFolder() {
    return UsableFolder(ReadRegistryString(DefaultBranding().registerkey, "ProgPath"));
}

std::string ProgramFolderProblem() {
    if (!RecordedProgramFolder().empty())
        return "";
    std::string key = platform::RegistryHiveRoot(platform::RegistryHive::LocalMachine).string() + "/" +
                      ReplaceChar(DefaultBranding().registerkey, '\\', '/');
    return "the program folder is not recorded: the key store has no ProgPath naming a folder in " + key +
           " (ZQ_ETC names the key store); scripts/run-server.sh records it when it starts the server, or "
           "add the line ProgPath=<program folder> to the file .values there";
}

std::string LoadProgramFolderFromKeyStore() {
    std::filesystem::path folder = RecordedProgramFolder();
    if (folder.empty())
        return "";
    SetProgramFolder(folder);
    SetStoreFolder(folder / "store");
    SetLogFolder(folder / "logs");
    DirectorySettings dirs;
    CSystemConfig system;
    if (system.GetDirectories(dirs)) {
        if (auto store = UsableFolder(dirs.mailstore); !store.empty())
            SetStoreFolder(store);
        if (auto logs = UsableFolder(dirs.logpath); !logs.empty())
            SetLogFolder(logs);
    }
    SetPrimaryDomain(CDomainConfig().GetPrimaryDomain());
    std::string text = folder.string();
    if (text.back() != '/')
        text += '/';
    return text;
}

void WriteAdminLog(std::string_view line) {
    CLogFile log;
    if (log.Open("admin.log"))
        WriteLog(log, "%.*s", static_cast<int>(line.size()), line.data());
}
