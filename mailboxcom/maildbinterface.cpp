#include "mailboxcom/maildbinterface.h"

#include <mutex>

#include "common/accounts/passwords.h"
#include "common/accounts/recordfields.h"
#include "common/accounts/userauthconfig.h"
#include "common/charconv.h"
#include "common/dispatch/caller.h"
#include "common/processsettings.h"
#include "common/strutil.h"

using recordfields::Cut;
using recordfields::EqualsNoCase;
using recordfields::ParseNumber;

namespace {

using Args = std::vector<CVariant>;

std::mutex g_folderLock;
std::string g_programFolder; // with a closing "/", "" until InitControl found one

CMailDBInterface& Self(CDispatchObject& object) {
    return static_cast<CMailDBInterface&>(object);
}

std::string Text(const Args& args, size_t i) {
    return ArgUtf8(args, i);
}

std::string AnsiText(const Args& args, size_t i) {
    return i < args.size() ? WideToAnsi(args[i].text) : std::string();
}

CVariant Code(int code) {
    return CVariant::I2(static_cast<std::int16_t>(code));
}

constexpr int FirstDispId = 0x60020000; // ids the type library gives methods declared without one

DispParam T(const char* name, bool secret = false) {
    return {name, VtBstr, secret};
}
DispParam I2(const char* name) {
    return {name, VtI2};
}
DispParam I4(const char* name) {
    return {name, VtI4};
}
DispParam Int(const char* name) {
    return {name, VtInt};
}

std::vector<DispMethod> BuildMethods() {
    using A = DispAccess;
    std::vector<DispMethod> m = {
        {"AddUser",
         0,
         {T("pstrUser"), T("pstrDomain"), T("pstrPassword", true)},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).AddUser(Text(a, 0), Text(a, 1), Text(a, 2)));
         }},
        {"DeleteUser",
         0,
         {T("pstrUser"), T("pstrDomain")},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) { return Code(Self(o).DeleteUser(Text(a, 0), Text(a, 1))); }},
        {"ChangePassword",
         0,
         {T("pstrUser"), T("pstrDomain"), T("pstrOldPwd", true), T("pstrNewPwd", true)},
         VtI2,
         A::Open,
         -1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).ChangePassword(Text(a, 0), Text(a, 1), Text(a, 2), Text(a, 3)));
         },
         true},
        {"AddDomain",
         0,
         {T("pstrDomain")},
         VtI2,
         A::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) { return Code(Self(o).AddDomain(Text(a, 0))); }},
        {"DeleteDomain",
         0,
         {T("pstrDomain")},
         VtI2,
         A::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) { return Code(Self(o).DeleteDomain(Text(a, 0))); }},
        {"GetDBPath",
         0,
         {},
         VtBstr,
         A::Open,
         -1,
         [](CDispatchObject& o, const Args&) { return CVariant::Text(AnsiToWide(Self(o).GetDBPath())); }},
        {"InitControl",
         0,
         {T("pstrProgPath")},
         VtEmpty,
         A::Open,
         -1,
         [](CDispatchObject& o, const Args& a) {
             Self(o).InitControl(AnsiText(a, 0));
             return CVariant{};
         }},
        {"Authenticate",
         0,
         {T("pstrUser"), T("pstrDomain"), T("pstrPass", true)},
         VtI2,
         A::Open,
         -1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).Authenticate(Text(a, 0), Text(a, 1), Text(a, 2)));
         }},
        {"AddAdminUser",
         0,
         {T("pstrUser"), T("pstrPass", true), I2("uUserType"), T("pstrAdminRange")},
         VtI2,
         A::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).AddAdminUser(Text(a, 0), Text(a, 1), ArgInt(a, 2), Text(a, 3)));
         }},
        {"DeleteAdminUser",
         0,
         {T("pstrUser")},
         VtI2,
         A::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) { return Code(Self(o).DeleteAdminUser(Text(a, 0))); }},
        {"CheckUser",
         0,
         {T("pstrUser"), T("pstrDomain")},
         VtI2,
         A::Open,
         -1,
         [](CDispatchObject& o, const Args& a) { return Code(Self(o).CheckUser(Text(a, 0), Text(a, 1))); }},
        {"ModifyUser",
         0,
         {T("pstrUser"), T("pstrDomain"), T("pstrFullName"), T("pstrDescription"), T("pstrOrganizationUnit"),
          T("pstrOffice")},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) {
             return Code(
                 Self(o).ModifyUser(Text(a, 0), Text(a, 1), Text(a, 2), Text(a, 3), Text(a, 4), Text(a, 5)));
         }},
        {"ModifyUserQuota",
         0,
         {T("pstrUser"), T("pstrDomain"), I4("lMailQuota"), I2("iMailTotalLimit"), I2("iWarningLimit"),
          I4("lNetStoreQuota"), Int("iNetStoreTotalLimit")},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).ModifyUserQuota(Text(a, 0), Text(a, 1), a[2].number, ArgInt(a, 3),
                                                 ArgInt(a, 4), a[5].number, ArgInt(a, 6)));
         }},
        {"ModifyUserRight",
         0,
         {T("pstrUser"), T("pstrDomain"), I4("lExpireTime"), I2("uPop3Control"), I2("uImapControl"),
          I2("uWebmailControl"), I2("uNetStoreControl"), I2("uCalendarControl"), I2("uNotebookControl"),
          I2("uExternalPop3")},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).ModifyUserRight(Text(a, 0), Text(a, 1), a[2].number, ArgInt(a, 3),
                                                 ArgInt(a, 4), ArgInt(a, 5), ArgInt(a, 6), ArgInt(a, 7),
                                                 ArgInt(a, 8), ArgInt(a, 9)));
         }},
        {"ModifyDomainStorage",
         0,
         {T("pstrDomain"), I4("lMailboxStorage"), Int("iMailboxTotal"), I4("lNetStoreStorage"),
          I4("lMinMailboxQuota")},
         VtI2,
         A::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).ModifyDomainStorage(Text(a, 0), a[1].number, ArgInt(a, 2), a[3].number,
                                                     a[4].number));
         }},
        {"ModifyDomainRight",
         0,
         {T("pstrDomain"), I4("lExpireTime"), I2("uPop3Control"), I2("uImapControl"), I2("uWebmailControl"),
          I2("uNetStoreControl"), I2("uCalendarControl"), I2("uNotebookControl"), I2("uExternalPop3")},
         VtI2,
         A::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).ModifyDomainRight(Text(a, 0), a[1].number, ArgInt(a, 2), ArgInt(a, 3),
                                                   ArgInt(a, 4), ArgInt(a, 5), ArgInt(a, 6), ArgInt(a, 7),
                                                   ArgInt(a, 8)));
         }},
        {"ModifyDomainLimit",
         0,
         {T("pstrDomain"), I2("uSignatureNum"), I2("uAddressNum"), I2("uMailFilterNum"),
          I2("uExternalMailNum"), I4("lMaxPop3MailSize"), I2("uMaxPop3MailTotal")},
         VtI2,
         A::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).ModifyDomainLimit(Text(a, 0), ArgInt(a, 1), ArgInt(a, 2), ArgInt(a, 3),
                                                   ArgInt(a, 4), a[5].number, ArgInt(a, 6)));
         }},
        {"AddUserAlias",
         0,
         {T("pstrAliasUser"), T("pstrDomain"), T("pstrRealMailbox")},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).AddUserAlias(Text(a, 0), Text(a, 1), Text(a, 2)));
         }},
        {"DeleteUserAlias",
         0,
         {T("pstrAliasUser"), T("pstrDomain")},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).DeleteUserAlias(Text(a, 0), Text(a, 1)));
         }},
        {"AddDomainAlias",
         0,
         {T("pstrAliasDomain"), T("pstrRealDomain")},
         VtI2,
         A::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).AddDomainAlias(Text(a, 0), Text(a, 1)));
         }},
        {"DeleteDomainAlias",
         0,
         {T("pstrAliasDomain")},
         VtI2,
         A::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) { return Code(Self(o).DeleteDomainAlias(Text(a, 0))); }},
        {"GetFolderMsgCount",
         0,
         {T("pstrUser"), T("pstrDomain"), T("pstrPasswd", true), T("pstrFolder"), I2("uOnlyNew")},
         VtBstr,
         A::Open,
         -1,
         [](CDispatchObject& o, const Args& a) {
             return CVariant::Text(AnsiToWide(Self(o).GetFolderMsgCount(
                 AnsiText(a, 0), AnsiText(a, 1), AnsiText(a, 2), AnsiText(a, 3), ArgInt(a, 4))));
         }},
        {"ModifyDomainSendRecv",
         0,
         {T("pstrDomain"), I2("uSendControl"), I2("uRecvControl"), I2("uAllDomain")},
         VtI2,
         A::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).ModifyDomainSendRecv(Text(a, 0), ArgInt(a, 1), ArgInt(a, 2), ArgInt(a, 3)));
         }},
        {"ModifyUserSendRecv",
         0,
         {T("pstrUser"), T("pstrDomain"), I2("uSendControl"), I2("uRecvControl"), I2("uAllDomain"),
          I2("uSpeicalDomain"), T("pstrDomainList")},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).ModifyUserSendRecv(Text(a, 0), Text(a, 1), ArgInt(a, 2), ArgInt(a, 3),
                                                    ArgInt(a, 4), ArgInt(a, 5), Text(a, 6)));
         }},
        {"ModifyUserStatus",
         0,
         {T("pstrUser"), T("pstrDomain"), I2("uStatus")},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).ModifyUserStatus(Text(a, 0), Text(a, 1), ArgInt(a, 2)));
         }},
        {"AddGroup",
         0,
         {T("pstrName"), T("pstrDomain"), T("pstrDescription"), T("pstrMemberList"), I2("uRight"),
          T("pstrSenderList")},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) {
             return Code(
                 Self(o).AddGroup(Text(a, 0), Text(a, 1), Text(a, 2), Text(a, 3), ArgInt(a, 4), Text(a, 5)));
         }},
        {"ModifyGroup",
         0,
         {T("pstrName"), T("pstrDomain"), T("pstrDescription"), T("pstrMemberList"), I2("uRight"),
          T("pstrSenderList")},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) {
             return Code(Self(o).ModifyGroup(Text(a, 0), Text(a, 1), Text(a, 2), Text(a, 3), ArgInt(a, 4),
                                             Text(a, 5)));
         }},
        {"DeleteGroup",
         0,
         {T("pstrName"), T("pstrDomain")},
         VtI2,
         A::DomainAdmin,
         1,
         [](CDispatchObject& o, const Args& a) { return Code(Self(o).DeleteGroup(Text(a, 0), Text(a, 1))); }},
    };
    for (size_t i = 0; i < m.size(); ++i)
        m[i].dispid = FirstDispId + static_cast<int>(i);
    return m;
}

} // namespace

const std::vector<DispMethod>& CMailDBInterface::Methods() const {
    static const std::vector<DispMethod> methods = BuildMethods();
    return methods;
}

const DispModuleInfo& BrantixModule() {
    static const DispModuleInfo module = {
        .name = "Brantix",
        .libId = "{6B8833C2-DD8A-4305-99D3-C84F3171E649}",
        .libVersion = "1.0",
        .libLcid = "0",
        .libHelp = "Brantix 1.0 Type Library",
        .iid = "{0E1C483A-A1F5-4A20-BC04-FB0A770D3856}",
        .interfaceName = "IMailDBInterface",
        .interfaceHelp = "IMailDBInterface Interface",
        .classes = {{
            .clsid = "{CB75726A-E326-442D-AF17-8750C7A40A49}",
            .progId = "Brantix.MailDBInterface.1",
            .versionIndependentProgId = "Brantix.MailDBInterface",
            .description = "MailDBInterface Class",
            .threadingModel = "Both",
            .programmable = false,
            .create = [] { return std::make_unique<CMailDBInterface>(); },
        }},
    };
    return module;
}

void CMailDBInterface::InitControl(const std::string&) {
    std::string folder = LoadProgramFolderFromKeyStore();
    std::lock_guard guard(g_folderLock);
    g_programFolder = folder;
}

std::string CMailDBInterface::GetDBPath() {
    std::lock_guard guard(g_folderLock);
    return g_programFolder;
}

bool IsValidUserName(std::string_view name) {
    if (name.empty() || name.front() == '.')
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
                  c == '+' || c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool IsValidAccount(const std::string& user, const std::string& domain) {
    return IsValidUserName(user) && (domain.empty() || IsValidDomainName(domain));
}

std::string MailDomainOf(const std::string& domain) {
    return domain.empty() ? GetPrimaryDomain() : domain;
}

bool CheckMailboxPassword(const UserRecord& record, const std::string& password) {
    std::string account = "user:" + record.name + "@" + record.domain;
    if (LoginThrottle::IsBlocked(account))
        return false;
    if (!VerifyPassword(password, record.password)) {
        LoginThrottle::Failed(account);
        return false;
    }
    LoginThrottle::Succeeded(account);
    return true;
}

std::string NormaliseAddressList(const std::string& list) {
    std::string primary = GetPrimaryDomain();
    std::string out;
    for (std::string piece : SplitString(list, ";", true)) {
        size_t at = piece.find('@');
        if (at != std::string::npos && !primary.empty() && EqualsNoCase(piece.substr(at + 1), primary))
            piece.resize(at);
        if (piece.empty())
            continue;
        if (!out.empty())
            out += ';';
        out += piece;
    }
    return out;
}
