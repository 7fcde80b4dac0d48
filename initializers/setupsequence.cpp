#include "initializers/setupsequence.h"

#include "common/accounts/domainconfig.h"
#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/newmailbox.h"
#include "common/accounts/passwords.h"
#include "common/accounts/userauthconfig.h"
#include "common/configfile.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "initializers/wizardstores.h"

namespace {

const char* const CrLf = "\r\n";
const std::string Rule(41, '=');

bool SameName(const std::string& a, const std::string& b) {
    return ToLower(a) == ToLower(b);
}

// The values a new domain starts with.
DomainRecord NewDomainRecord(const std::string& name, bool allowRegister) {
    DomainRecord d;
    d.domain = name;
    // The store makes the first domain of the file the primary one.
    d.type = 0;
    d.allowregister = allowRegister ? 1 : 0;
    d.addressnum = 100;
    d.maxpop3mailtotal = 100;
    d.maxpop3mailsize = 5242880;
    d.minmailboxquota = 3145728;
    d.maxmailboxquota = 20971520;
    d.maxmailboxmailnum = 10000;
    d.netstorequota = 104857600;
    d.netstoretotallimit = 1000;
    d.defaultwarninglimit = 80;
    d.signaturenum = 5;
    d.externalmailnum = 5;
    d.mailfilternum = 10;
    return d;
}

} // namespace

std::string NewPassword() {
    static const char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string password;
    for (int i = 0; i < 16; ++i)
        password += letters[RandomNumber(sizeof letters - 1)];
    return password;
}

int CheckAdminPassword(const std::string& password, const std::string& confirm) {
    if (password.empty() || confirm.empty())
        return MsgPasswordEmpty;
    if (password != confirm)
        return MsgPasswordsDiffer;
    if (password.size() > MaxPasswordLength)
        return MsgPasswordTooLong;
    return 0;
}

std::string AdminPasswordNotice(const std::string& password) {
    return std::string("\nThe password of the administrator ") + BuiltInAdministrator + " is " + password +
           "\nIt is shown only this once: keep it now.\n";
}

CSetupSequence::CSetupSequence(const WizardSettings& settings, ISetupHost& host)
    : m_settings(settings), m_host(host) {}

bool CSetupSequence::IsValidUserName(const std::string& name) {
    if (name.empty() || name.front() == '.')
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("$+-._").find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

int CSetupSequence::CheckInput(SetupInput& input) {
    TrimString(input.mailbox, TrimBoth, " \t\r\n");
    TrimString(input.domain, TrimBoth, " \t\r\n");
    if (input.mailbox.empty() || input.domain.empty())
        return MsgNameEmpty;
    if (input.password.empty() || input.confirm.empty())
        return MsgPasswordEmpty;
    // The widths of the boxes, which the stores keep.
    if (!IsValidUserName(input.mailbox) || input.mailbox.size() > 64)
        return MsgNameEmpty;
    if (!IsValidDomainName(input.domain) || input.domain.size() > 64)
        return MsgDomainInvalid;
    if (input.password != input.confirm)
        return MsgPasswordsDiffer;
    if (input.password.size() > MaxPasswordLength)
        return MsgPasswordTooLong;
    return 0;
}

void CSetupSequence::Append(const std::string& text) {
    m_report += text;
    m_host.ReportChanged(m_report);
}

void CSetupSequence::Run(const SetupInput& input) {
    m_input = input;
    m_report.clear();
    m_summary.clear();
    m_domainOutcome = m_mailboxOutcome = m_smtpOutcome = -1;
    m_host.ReportChanged(m_report);
    Append(Text(MsgStarting) + CrLf + CrLf);

    // A new program folder has no account files yet.
    PrepareConfigFiles();
    m_domainOutcome = SetupDomain();
    // The certificate the server made before there was a domain names the domain from now on.
    if (m_domainOutcome == 0 && SameName(GetPrimaryDomain(), m_input.domain) &&
        RenewServerCertificate(m_input.domain, m_settings.localHost))
        Append("The server's certificate was made again for " + m_input.domain +
               "; the server uses it from its next start." + CrLf + CrLf);

    std::string primary = GetPrimaryDomain();
    m_pop3User = m_input.mailbox;
    if (!primary.empty() && !SameName(primary, m_input.domain))
        m_pop3User += "@" + m_input.domain;

    m_mailboxOutcome = SetupMailbox();

    // Without a primary domain there is no postmaster to name.
    primary = GetPrimaryDomain();
    m_smtpOutcome =
        SetSmtpAuthOptions(m_input.smtpAuth, primary.empty() ? "" : "postmaster@" + primary) ? 0 : -1;

    if (m_runTests) {
        TestSmtpService();
        TestPop3Service();
        TestAdminService();
        TestHttpService();
        TestLdapService();
    } else if (m_smtpOutcome != 0) {
        Append(Text(MsgSystemCfgFailed) + CrLf + CrLf);
    }

    Append(Rule + CrLf + CrLf + Text(MsgFinished) + CrLf + CrLf + Text(MsgTestHint) + CrLf + Rule + CrLf +
           m_summary);
}

int CSetupSequence::SetupDomain() {
    const std::string& name = m_input.domain;
    int outcome = -1;
    CDomainConfig domains;
    if (domains.DomainAliasExists(name) || domains.DomainExists(name)) {
        // Only the sign-up switch changes, and only when it differs.
        CConfigEdit edit(CDomainConfig::FilePath());
        CDomainConfig fresh;
        fresh.Load(true);
        DomainRecord record;
        if (fresh.GetDomain(name, record) && record.allowregister != (m_input.allowRegister ? 1 : 0)) {
            record.allowregister = m_input.allowRegister ? 1 : 0;
            fresh.ModifyDomain(record, false);
        }
        outcome = 1;
    } else if (domains.AddDomain(NewDomainRecord(name, m_input.allowRegister))) {
        outcome = 0;
        if (GetPrimaryDomain().empty()) {
            CDomainConfig fresh;
            SetPrimaryDomain(fresh.GetPrimaryDomain());
        }
    }

    if (outcome == 1) {
        Append(FormatMessage(Text(MsgDomainExists), {name}));
    } else {
        Append(FormatMessage(Text(MsgDomainNotFound), {name}) + CrLf);
        Append(FormatMessage(Text(outcome == 0 ? MsgDomainAdded : MsgDomainAddFailed), {name}));
    }
    Append(std::string(CrLf) + CrLf);
    return outcome;
}

int CSetupSequence::SetupMailbox() {
    const std::string& name = m_input.mailbox;
    const std::string& domainName = m_input.domain;
    int outcome = -1;
    [&] {
        CDomainConfig domains;
        DomainRecord domain;
        if (!domains.GetDomain(domainName, domain))
            return;
        CUserAuthConfig users;
        CMailGroupConfig groups;
        if (users.UserAliasExists(name, domainName) || users.UserExists(name, domainName) ||
            groups.GroupExists(name, domainName)) {
            outcome = 1;
            return;
        }

        // Storage figures are in KB, quotas in bytes.
        bool full = false;
        int64_t quota = 0;
        if (domain.mailboxstorage != 0) {
            int64_t free = domain.mailboxstorage - domain.usedmailboxstorage;
            if (domain.maxmailboxquota != 0 && free >= (domain.maxmailboxquota >> 10))
                quota = domain.maxmailboxquota;
            else if (free >= (domain.minmailboxquota >> 10))
                quota = domain.minmailboxquota;
            else
                full = true;
        } else {
            quota = domain.maxmailboxquota != 0 ? domain.maxmailboxquota : domain.minmailboxquota;
        }
        if (domain.mailboxtotal != 0 && domain.usedmailboxtotal >= domain.mailboxtotal)
            full = true;
        int64_t netQuota = 0;
        if (domain.netstorecontrol == 1) {
            if (domain.netstorestorage != 0 &&
                (domain.netstorequota == 0 ||
                 domain.netstorestorage - domain.usednetstorestorage < (domain.netstorequota >> 10))) {
                outcome = 2;
                return;
            }
            netQuota = domain.netstorequota;
        }
        if (full) {
            outcome = 2;
            return;
        }

        UserRecord user;
        user.name = name;
        user.domain = domainName;
        user.password = m_input.password;
        // A salted scheme every reader of the store knows.
        user.pwdencrypt = PasswordSchemeCrypt;
        user.mailquota = quota;
        CopyDomainDefaults(domain, user);
        user.netstorequota = netQuota;
        if (users.AddUser(user) != AddAccountOk)
            return;
        outcome = 0;

        // Charged to the domain on its newest figures, so no other change is lost.
        CConfigEdit edit(CDomainConfig::FilePath());
        CDomainConfig fresh;
        fresh.Load(true);
        if (fresh.GetDomain(domainName, domain)) {
            domain.usedmailboxstorage += quota >> 10;
            domain.usedmailboxtotal += 1;
            if (user.netstorecontrol == 1)
                domain.usednetstorestorage += netQuota >> 10;
            fresh.ModifyDomain(domain, false);
        }
    }();

    if (outcome == 1) {
        Append(FormatMessage(Text(MsgMailboxExists), {name, domainName}));
    } else {
        Append(FormatMessage(Text(MsgMailboxNotFound), {name, domainName}) + CrLf);
        Append(FormatMessage(Text(outcome == 0 ? MsgMailboxAdded : MsgMailboxAddFailed), {name, domainName}));
        if (outcome == 2)
            Append(CrLf + Text(MsgDomainFull));
    }
    Append(std::string(CrLf) + CrLf);
    return outcome;
}
