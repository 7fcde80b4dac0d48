// User aliases, mail groups and administrators.
#include "mailboxcom/maildbinterface.h"

#include "common/accounts/adminuserconfig.h"
#include "common/accounts/domainconfig.h"
#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/passwords.h"
#include "common/accounts/recordfields.h"
#include "common/accounts/userauthconfig.h"
#include "common/configfile.h"
#include "common/dispatch/caller.h"
#include "common/processsettings.h"

using recordfields::Cut;
using recordfields::EqualsNoCase;
using recordfields::ParseNumber;

namespace {

int RightOrZero(int right) {
    return right >= 0 && right <= 2 ? right : 0;
}

} // namespace

int CMailDBInterface::AddUserAlias(const std::string& alias, const std::string& domain,
                                   const std::string& realMailbox) {
    if (!IsValidAccount(alias, domain))
        return 1;
    std::string real = realMailbox;
    size_t at = real.find('@');
    std::string primary = GetPrimaryDomain();
    if (at != std::string::npos && !primary.empty() && EqualsNoCase(real.substr(at + 1), primary))
        real.resize(at);
    UserAliasRecord rec{Cut(alias, 64), Cut(domain, 64), Cut(real, 128), ""};
    return CUserAuthConfig().AddUserAlias(rec);
}

int CMailDBInterface::DeleteUserAlias(const std::string& alias, const std::string& domain) {
    if (!IsValidAccount(alias, domain))
        return 1;
    return CUserAuthConfig().DeleteUserAlias(alias, domain) ? 0 : 2;
}

int CMailDBInterface::AddGroup(const std::string& name, const std::string& domain,
                               const std::string& description, const std::string& memberList, int right,
                               const std::string& senderList) {
    if (!IsValidAccount(name, domain))
        return 1;
    if (!domain.empty() && !CDomainConfig().DomainExists(domain))
        return 5;
    MailGroupRecord rec;
    rec.name = Cut(name, 64);
    rec.domain = Cut(domain, 64);
    rec.description = Cut(description, 128);
    rec.memberlist = NormaliseAddressList(memberList);
    rec.sendmailright = RightOrZero(right);
    rec.sendmailmember = NormaliseAddressList(senderList);
    rec.visibleright = 0;
    rec.sendervisible = 1;
    return CMailGroupConfig().AddGroup(rec);
}

int CMailDBInterface::ModifyGroup(const std::string& name, const std::string& domain,
                                  const std::string& description, const std::string& memberList, int right,
                                  const std::string& senderList) {
    if (!IsValidAccount(name, domain))
        return 1;
    CConfigEdit lock(GetProgramFolder() / "mailgroup.cfg");
    CMailGroupConfig groups;
    groups.Load(true);
    MailGroupRecord rec;
    if (!groups.GetGroup(name, domain, rec))
        return 2;
    rec.description = Cut(description, 128);
    rec.memberlist = NormaliseAddressList(memberList);
    rec.sendmailright = RightOrZero(right);
    rec.sendmailmember = NormaliseAddressList(senderList);
    return groups.ModifyGroup(rec) ? 0 : 3;
}

int CMailDBInterface::DeleteGroup(const std::string& name, const std::string& domain) {
    if (!IsValidAccount(name, domain))
        return 1;
    return CMailGroupConfig().DeleteGroup(name, domain) ? 0 : 2;
}

int CMailDBInterface::AddAdminUser(const std::string& user, const std::string& password, int userType,
                                   const std::string& adminRange) {
    if (user.empty() || password.empty() || !IsStorablePassword(password) || !IsValidUserName(user) ||
        (userType != 0 && adminRange.empty()))
        return 1;
    AdminUserRecord rec;
    rec.username = Cut(user, 64);
    rec.password = password;
    rec.usertype = userType == 0 ? 0 : 1;
    rec.adminrange = adminRange;
    return CAdminUserConfig().AddAdminUser(rec) ? 0 : 2;
}

int CMailDBInterface::DeleteAdminUser(const std::string& user) {
    if (user.empty() || !IsValidUserName(user))
        return 1;
    CConfigEdit lock(CAdminUserConfig::FilePath());
    if (IsLastSystemAdmin(user))
        return 3; // the server would be left without a system administrator
    return CAdminUserConfig().DeleteAdminUser(user) ? 0 : 2;
}
