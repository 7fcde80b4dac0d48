#include "common/accounts/authenticate.h"

#include "common/accounts/domainconfig.h"
#include "common/accounts/mailboxfolders.h"
#include "common/accounts/ntlm.h"
#include "common/accounts/passwords.h"
#include "common/accounts/userauthconfig.h"
#include "common/processsettings.h"

#include <string>
#include <ctime>
#include <strings.h>

namespace {

struct ServiceSwitch {
    const char* service;
    int UserRecord::*field;
    int refusedWhen;
    const char* reason;
};

// Only these services have a switch of their own; "smtp" and others have none.
constexpr ServiceSwitch ServiceSwitches[] = {
    {"pop3", &UserRecord::pop3control, 1, "pop3 disabled"},
    {"imap", &UserRecord::imapcontrol, 1, "imap disabled"},
    {"ftp", &UserRecord::netstorecontrol, 0, "ftp disabled"},
    {"externalpop3", &UserRecord::externalpop3, 1, "externalpop3 disabled"},
    {"chgpasswd", &UserRecord::chgpassword, 1, "chgpwd disabled"},
};

// The refusal that applies before the password is looked at, or nullptr.
const char* Refusal(const UserRecord& user, std::string_view password, const char* service, int& result) {
    if (password.size() > MaxPasswordLength || password.find('\0') != std::string_view::npos) {
        result = AuthFailed;
        return "password error";
    }
    if (user.accountstatus != 0) {
        result = AuthAccountRefused;
        return "account disabled";
    }
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    if (user.expiretime != 0 && now > static_cast<std::uint32_t>(user.expiretime)) {
        result = AuthAccountRefused;
        return "account expired";
    }
    if (service != nullptr) {
        for (const ServiceSwitch& s : ServiceSwitches) {
            if (::strcasecmp(service, s.service) == 0 && user.*s.field == s.refusedWhen) {
                result = AuthServiceDisabled;
                return s.reason;
            }
        }
    }
    return nullptr;
}

} // namespace

int AuthenticateAccount(std::string_view address, std::string_view password, const char* peer,
                        UserRecord* out, const char* service, bool log, bool ntAuthenticated) {
    if (address.size() > MaxLoginNameLength || address.find('\0') != std::string_view::npos)
        return AuthFailed;
    UserRecord user;
    if (!CUserAuthConfig().GetUserByAddress(std::string(address), user))
        return AuthFailed;

    int result = AuthAccepted;
    const char* reason = Refusal(user, password, service, result);
    if (reason == nullptr) {
        if (user.authtype == 1) {
            // The password holds no NUL here, so its C form is all of it.
            if (!ntAuthenticated && !CheckNtAccountPassword(user.name.c_str(), user.domain.c_str(),
                                                            std::string(password).c_str())) {
                result = AuthFailed;
                reason = "NT Auth error";
            }
        } else if (!VerifyPassword(password, user.password)) {
            // An empty password never matches, whatever is stored.
            result = AuthFailed;
            reason = "password error";
        }
    }
    // A password checked right in a weaker stored form (digest, readable, old crypt) moves to
    // the current one.
    if (result == AuthAccepted && user.authtype != 1 && IsWeakStoredForm(user.password))
        CUserAuthConfig().UpgradePassword(user.name, user.domain, user.password, std::string(password));
    if (result == AuthAccepted && out != nullptr)
        *out = user;
    if (log) {
        CLastVisitLog visits(user.name, user.domain);
        visits.AddVisit(peer ? peer : "", reason ? std::string("failed: ") + reason : "success",
                        service ? service : "");
    }
    return result;
}

bool CheckNtAccountPassword(const char* name, const char* domain, const char* password) {
    if (name == nullptr || password == nullptr)
        return false;
    std::string domainName = domain && *domain ? domain : GetPrimaryDomain();
    DomainRecord record;
    if (!CDomainConfig().GetDomain(domainName, record) || record.ntauthdomain.empty())
        return false;
    return SspiCheckPassword(record.ntauthdomain.c_str(), name, password);
}
