#include "server/adminsvc/adminlogin.h"

#include <algorithm>
#include <cstdlib>

#include "common/accounts/adminuserconfig.h"
#include "common/accounts/authenticate.h"
#include "common/accounts/passwords.h"
#include "common/digests.h"
#include "common/loginthrottle.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/adminsvc/adminsessions.h"
#include "server/foundation/logging.h"

namespace {

constexpr double LowestToolVersion = 4.50626;

void LogAdmin(const std::string& line) {
    WriteLog(AdminLog, "%s", line.c_str());
}

// Failures per client address: delays from the fourth attempt on, refusal
// after ten. Per administrator at an address: delays from the sixth, refusal
// after twenty; counted apart for each address, so that guesses from
// elsewhere never lock the administrator out. A refusal lasts 15 minutes
// after the last failure.
CLoginThrottle& AddressThrottle() {
    static CLoginThrottle throttle({3, 10, 16, 900});
    return throttle;
}

CLoginThrottle& AdministratorThrottle() {
    static CLoginThrottle throttle({5, 20, 16, 900});
    return throttle;
}

std::string AdministratorKey(const std::string& userName, const std::string& address) {
    return ToLower(userName.substr(0, 64)) + " " + address;
}

std::string ClientAddress(const std::string& peerAddress) {
    return peerAddress.empty() ? "127.0.0.1" : peerAddress;
}

std::string IdentityMarkup(const AdminUserRecord& record) {
    return "<usertype>" + std::to_string(static_cast<unsigned>(record.usertype)) +
           "</usertype>\n<adminrange>" + CXmlDoc::EncodeEntities(record.adminrange) + "</adminrange>\n";
}

bool FindAdmin(const std::string& userName, AdminUserRecord& record) {
    // The one bound of every login: a longer name is no one's.
    if (userName.empty() || userName.size() > MaxLoginNameLength)
        return false;
    CAdminUserConfig store;
    return store.GetAdminUser(userName, record);
}

} // namespace

bool AdminIdentity::InRange(const std::string& domain) const {
    std::string name = ToLower(domain.empty() ? GetPrimaryDomain() : domain);
    if (name.empty())
        return false;
    for (const std::string& entry : range)
        if (ToLower(entry) == name)
            return true;
    return false;
}

bool LoadAdminIdentity(const std::string& userName, AdminIdentity& out) {
    AdminUserRecord record;
    if (!FindAdmin(userName, record))
        return false;
    out.userName = record.username;
    out.userType = record.usertype;
    out.range.clear();
    for (std::string& entry : SplitString(record.adminrange, ";", true)) {
        TrimString(entry, TrimBoth, " \t");
        if (!entry.empty())
            out.range.push_back(entry);
    }
    return true;
}

bool CheckAdminCredentials(std::string& userName, const std::string& password, std::string& identity) {
    AdminUserRecord record;
    if (!FindAdmin(userName, record))
        return false;
    if (password.size() > MaxPasswordLength || !VerifyPassword(password, record.password))
        return false;
    // A weaker stored form moves to the current one while the password is at hand.
    if (IsWeakStoredForm(record.password))
        CAdminUserConfig().UpgradePassword(record.username, record.password, password);
    identity = IdentityMarkup(record);
    userName = record.username;
    return true;
}

bool AdminLogin(CXmlDoc& request, CXmlDoc& reply, const std::string& peerAddress) {
    std::string userName = LastProtocolField(request, "username");
    const std::string password = LastProtocolField(request, "password");
    const std::string key = LastProtocolField(request, "cryptkey");
    const std::string version = LastProtocolField(request, "version");

    if (version.empty() || std::strtod(version.c_str(), nullptr) < LowestToolVersion) {
        const char* text = "The server's version and the administration tool's version aren't match!";
        LogAdmin(text);
        WriteAdminResult(reply, text);
        return false;
    }
    const std::string address = ClientAddress(peerAddress);
    const std::string adminKey = AdministratorKey(userName, address);
    if (AddressThrottle().IsRefused(address) || AdministratorThrottle().IsRefused(adminKey)) {
        LogAdmin("login refused after too many failures (" + address + ", " + userName + ")");
        WriteAdminResult(reply, AdminTooManyFailures);
        return false;
    }
    std::string identity;
    if (!CheckAdminCredentials(userName, password, identity)) {
        const char* text = "Login failure! The username or password is error.";
        LogAdmin(text);
        AddressThrottle().RecordFailure(address);
        AdministratorThrottle().RecordFailure(adminKey);
        LogAdmin("login failures: " + std::to_string(AddressThrottle().Failures(address)) + " from " +
                 address + ", " + std::to_string(AdministratorThrottle().Failures(adminKey)) + " for " +
                 userName);
        WriteAdminResult(reply, text);
        return false;
    }
    AddressThrottle().RecordSuccess(address);
    AdministratorThrottle().RecordSuccess(adminKey);
    LogAdmin("authuser = " + userName);

    // A session is continued only by the administrator and client it was made for.
    if (!key.empty() && CAdminSessions::IsValid(key, address) &&
        ToLower(CAdminSessions::GetUser(key)) == ToLower(userName)) {
        LogAdmin("session exist, sid: " + CAdminSessions::LogTag(key));
        LogAdmin("update session");
        CAdminSessions::Touch(key);
        WriteAdminResult(reply, "success");
        return true;
    }
    std::string newKey = CAdminSessions::Create(userName, address);
    LogAdmin("create new session, sid: " + CAdminSessions::LogTag(newKey));
    WriteAdminResult(reply, "success", "<cryptkey>" + newKey + "</cryptkey>\r\n" + identity);
    return true;
}

std::int64_t AdminLoginDelay(const std::string& userName, const std::string& peerAddress) {
    const std::string address = ClientAddress(peerAddress);
    return std::max(AddressThrottle().Delay(address),
                    AdministratorThrottle().Delay(AdministratorKey(userName, address)));
}

bool AdminLogout(CXmlDoc& request, CXmlDoc& reply) {
    const std::string key = LastProtocolField(request, "cryptkey");
    if (key.empty()) {
        const char* text = "Your session is time out, please login again!";
        LogAdmin(text);
        WriteAdminResult(reply, text);
        return false;
    }
    LogAdmin("delete session, sid: " + CAdminSessions::LogTag(key));
    if (!CAdminSessions::Delete(key)) {
        WriteAdminResult(reply, "The operation is failure!");
        return false;
    }
    WriteAdminResult(reply, "success");
    return true;
}
