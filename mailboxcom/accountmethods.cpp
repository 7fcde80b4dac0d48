// Mailbox methods. A method that changes a mailbox and its domain's usage
// counters holds domain.cfg's lock from reading the counters to writing them,
// and undoes its first write when the second one fails, so the counters stay
// in step with the mailboxes.
#include "mailboxcom/maildbinterface.h"

#include <ctime>

#include "common/accounts/domainconfig.h"
#include "common/accounts/newmailbox.h"
#include "common/accounts/passwords.h"
#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/recordfields.h"
#include "common/accounts/userauthconfig.h"
#include "common/configfile.h"

using recordfields::Cut;
using recordfields::EqualsNoCase;
using recordfields::ParseNumber;

namespace {

std::int64_t Release(std::int64_t counter, std::int64_t amount) {
    return amount > counter ? 0 : counter - amount;
}

std::int64_t Kb(std::int64_t bytes) {
    return bytes < 0 ? 0 : bytes >> 10;
}

// Reads the mailbox record; the domain's lock must be held by the caller when
// counters follow.
bool ReadUser(const std::string& user, const std::string& domain, UserRecord& out) {
    CUserAuthConfig users;
    return users.GetUser(user, domain, out);
}

bool WriteUser(const UserRecord& record) {
    CUserAuthConfig users;
    return users.ModifyUser(record);
}

// 2, 3 or 4 when a mailbox, a user alias or a group holds the name; else 0.
int NameTaken(CUserAuthConfig& users, const std::string& name, const std::string& domain) {
    if (users.UserExists(name, domain))
        return 2;
    if (users.UserAliasExists(name, domain))
        return 3;
    if (CMailGroupConfig().GroupExists(name, domain))
        return 4;
    return 0;
}

// Reads the mailbox, lets `change` set its fields and writes it back under the
// file's lock: 0 saved, 1 argument, 2 no such mailbox, notSaved when the write failed.
template <class Change>
int ChangeUser(const std::string& user, const std::string& domain, int notSaved, Change change) {
    if (!IsValidAccount(user, domain))
        return 1;
    CConfigEdit lock(CUserAuthConfig::FilePath());
    UserRecord u;
    if (!ReadUser(user, domain, u))
        return 2;
    change(u);
    return WriteUser(u) ? 0 : notSaved;
}

} // namespace

int CMailDBInterface::AddUser(const std::string& user, const std::string& domain,
                              const std::string& password) {
    // A longer password is refused, never cut: the cut one would not be the one the caller knows.
    if (user.empty() || password.empty() || !IsStorablePassword(password) || !IsValidAccount(user, domain))
        return 1;
    CConfigEdit lock(CDomainConfig::FilePath());
    CDomainConfig domains;
    domains.Load(true);
    DomainRecord rec;
    if (!domains.GetDomain(MailDomainOf(domain), rec))
        return 7;
    if (rec.mailboxtotal != 0 && rec.usedmailboxtotal >= rec.mailboxtotal)
        return 5;

    std::int64_t quota = rec.maxmailboxquota;
    if (rec.mailboxstorage != 0) {
        if (Kb(rec.minmailboxquota) + rec.usedmailboxstorage > rec.mailboxstorage)
            return 6;
        if (Kb(rec.maxmailboxquota) + rec.usedmailboxstorage > rec.mailboxstorage)
            quota = rec.minmailboxquota;
    }
    if (quota == 0)
        quota = rec.minmailboxquota;
    std::int64_t netQuota = 0;
    if (rec.netstorecontrol == 1) {
        netQuota = rec.netstorequota;
        if (rec.netstorestorage != 0 && Kb(netQuota) + rec.usednetstorestorage > rec.netstorestorage)
            return 6;
    }

    UserRecord u;
    u.name = Cut(user, 64);
    u.domain = Cut(domain, 64);
    u.password = password;
    u.pwdencrypt = rec.pwdencrypt;
    u.mailquota = quota;
    u.netstorequota = netQuota;
    CopyDomainDefaults(rec, u);

    CUserAuthConfig users;
    if (int taken = NameTaken(users, u.name, u.domain))
        return taken;
    DomainRecord counted = rec;
    counted.usedmailboxstorage += Kb(quota);
    counted.usedmailboxtotal += 1;
    if (u.netstorecontrol == 1)
        counted.usednetstorestorage += Kb(netQuota);
    if (!domains.ModifyDomain(counted, false))
        return 8; // nothing was added
    int result = users.AddUser(u);
    if (result != 0)
        domains.ModifyDomain(rec, false);
    return result;
}

int CMailDBInterface::DeleteUser(const std::string& user, const std::string& domain) {
    if (!IsValidAccount(user, domain))
        return 1;
    CConfigEdit lock(CDomainConfig::FilePath());
    UserRecord u;
    if (!ReadUser(user, domain, u))
        return 2;
    if (!CUserAuthConfig().DeleteUser(user, domain))
        return 3;
    CDomainConfig domains;
    domains.Load(true);
    DomainRecord rec;
    if (!domains.GetDomain(MailDomainOf(domain), rec))
        return 0;
    rec.usedmailboxstorage = Release(rec.usedmailboxstorage, Kb(u.mailquota));
    if (rec.usedmailboxtotal > 0)
        rec.usedmailboxtotal -= 1;
    if (u.netstorecontrol == 1)
        rec.usednetstorestorage = Release(rec.usednetstorestorage, Kb(u.netstorequota));
    return domains.ModifyDomain(rec, false) ? 0 : 4;
}

int CMailDBInterface::ChangePassword(const std::string& user, const std::string& domain,
                                     const std::string& oldPassword, const std::string& newPassword) {
    if (newPassword.empty() || !IsStorablePassword(newPassword) || !IsValidAccount(user, domain))
        return 1;
    // Without the old password only an administrator of the domain may set a new one.
    if (oldPassword.empty() && !Caller().MayManageDomain(domain))
        return 1;
    UserRecord u;
    if (!ReadUser(user, domain, u))
        return 2;
    if (u.authtype == 1)
        return 3;
    if (!oldPassword.empty() && !CheckMailboxPassword(u, oldPassword))
        return 4;
    u.password = newPassword;
    return WriteUser(u) ? 0 : 5;
}

int CMailDBInterface::Authenticate(const std::string& user, const std::string& domain,
                                   const std::string& password) {
    if (password.empty() || !IsValidAccount(user, domain))
        return 1;
    UserRecord u;
    if (!ReadUser(user, domain, u))
        return 2;
    if (u.authtype == 1)
        return 3;
    if (!CheckMailboxPassword(u, password))
        return 4;
    if (u.accountstatus != 0)
        return 5;
    if (u.expiretime != 0 && u.expiretime < static_cast<std::int64_t>(std::time(nullptr)))
        return 6;
    return 0;
}

int CMailDBInterface::CheckUser(const std::string& user, const std::string& domain) {
    if (user.empty())
        return 1;
    CUserAuthConfig users;
    return NameTaken(users, user, domain);
}

int CMailDBInterface::ModifyUser(const std::string& user, const std::string& domain,
                                 const std::string& fullName, const std::string& description,
                                 const std::string& organizationUnit, const std::string& office) {
    return ChangeUser(user, domain, 3, [&](UserRecord& u) {
        u.fullname = Cut(fullName, 128);
        u.description = Cut(description, 256);
        u.organizationunit = Cut(organizationUnit, 128);
        u.office = Cut(office, 128);
    });
}

int CMailDBInterface::ModifyUserStatus(const std::string& user, const std::string& domain, int status) {
    if (status < 0 || status > 2)
        return 1;
    return ChangeUser(user, domain, 3, [&](UserRecord& u) { u.accountstatus = status; });
}

int CMailDBInterface::ModifyUserSendRecv(const std::string& user, const std::string& domain, int sendControl,
                                         int recvControl, int allDomain, int specialDomain,
                                         const std::string& domainList) {
    return ChangeUser(user, domain, 5, [&](UserRecord& u) {
        u.sendcontrol = sendControl;
        u.recvcontrol = recvControl;
        bool flags = (allDomain == 0 || allDomain == 1) && (specialDomain == 0 || specialDomain == 1);
        u.allowalldomain = flags ? allDomain + 2 * specialDomain : 0;
        u.extdomainlist = Cut(domainList, 512);
    });
}

int CMailDBInterface::ModifyUserQuota(const std::string& user, const std::string& domain,
                                      std::int64_t mailQuota, int mailTotalLimit, int warningLimit,
                                      std::int64_t netStoreQuota, int netStoreTotalLimit) {
    if (!IsValidAccount(user, domain) || mailQuota < 0 || netStoreQuota < 0 || mailTotalLimit < 0 ||
        warningLimit < 0 || netStoreTotalLimit < 0)
        return 1;
    CConfigEdit lock(CDomainConfig::FilePath());
    UserRecord u;
    if (!ReadUser(user, domain, u))
        return 2;
    const UserRecord old = u;
    std::int64_t oldNet = u.netstorecontrol == 1 ? u.netstorequota : 0;
    CDomainConfig domains;
    domains.Load(true);
    DomainRecord rec;
    if (!domains.GetDomain(MailDomainOf(domain), rec))
        return 3;
    std::int64_t mailDelta = Kb(mailQuota) - Kb(u.mailquota);
    std::int64_t netDelta = Kb(netStoreQuota) - Kb(oldNet);
    if (rec.mailboxstorage != 0 && mailDelta + rec.usedmailboxstorage > rec.mailboxstorage)
        return 4;
    if (u.netstorecontrol == 1 && rec.netstorestorage != 0 &&
        netDelta + rec.usednetstorestorage > rec.netstorestorage)
        return 4;
    u.mailquota = mailQuota;
    u.mailtotallimit = mailTotalLimit;
    u.warninglimit = warningLimit;
    u.netstorequota = netStoreQuota;
    u.netstoretotallimit = netStoreTotalLimit;
    if (!WriteUser(u))
        return 5;
    rec.usedmailboxstorage = std::max<std::int64_t>(0, rec.usedmailboxstorage + mailDelta);
    if (u.netstorecontrol == 1)
        rec.usednetstorestorage = std::max<std::int64_t>(0, rec.usednetstorestorage + netDelta);
    if (domains.ModifyDomain(rec, false))
        return 0;
    WriteUser(old);
    return 6;
}

int CMailDBInterface::ModifyUserRight(const std::string& user, const std::string& domain,
                                      std::int64_t expireTime, int pop3, int imap, int webmail, int netStore,
                                      int calendar, int notebook, int externalPop3) {
    if (!IsValidAccount(user, domain))
        return 1;
    CConfigEdit lock(CDomainConfig::FilePath());
    UserRecord u;
    if (!ReadUser(user, domain, u))
        return 2;
    const UserRecord old = u;
    int granted = netStore == 0 ? 1 : 0;
    bool switched = granted != u.netstorecontrol;
    CDomainConfig domains;
    DomainRecord rec;
    if (switched) {
        domains.Load(true);
        if (!domains.GetDomain(MailDomainOf(domain), rec))
            return 3;
        if (granted == 1) {
            if (rec.netstorestorage != 0 &&
                Kb(u.netstorequota) + rec.usednetstorestorage > rec.netstorestorage)
                return 4;
            rec.usednetstorestorage += Kb(u.netstorequota);
        } else {
            rec.usednetstorestorage = Release(rec.usednetstorestorage, Kb(u.netstorequota));
        }
    }
    u.expiretime = expireTime;
    u.pop3control = pop3;
    u.imapcontrol = imap;
    u.webmailcontrol = webmail;
    u.netstorecontrol = granted;
    u.calendarcontrol = calendar == 0 ? 1 : 0;
    u.notebookcontrol = notebook == 0 ? 1 : 0;
    u.externalpop3 = externalPop3;
    if (!WriteUser(u))
        return 5;
    if (!switched || domains.ModifyDomain(rec, false))
        return 0;
    WriteUser(old);
    return 6;
}
