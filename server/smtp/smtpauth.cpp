// AUTH LOGIN, PLAIN and NTLM.
#include <arpa/inet.h>
#include <strings.h>

#include "common/accounts/authenticate.h"
#include "common/accounts/domainconfig.h"
#include "common/accounts/ntlm.h"
#include "common/accounts/userauthconfig.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/stringexception.h"
#include "common/strutil.h"
#include "server/foundation/saslplain.h"
#include "server/smtp/smtpshared.h"

namespace {

// A LOGIN user name; one too long for any account decodes to nothing.
std::string DecodeUserName(const std::string& text) {
    std::string user = DecodeBase64(text);
    if (user.size() > MaxLoginNameLength)
        user.clear();
    return user;
}

bool StartsWithNoCase(const std::string& text, const char* word) {
    size_t n = std::char_traits<char>::length(word);
    return text.size() >= n && strncasecmp(text.c_str(), word, n) == 0;
}

} // namespace

bool CSmtpSession::ReadAuthLine(std::string& text, bool& tooLong) {
    try {
        tooLong = !ReadAuthResponse(text);
    } catch (const CStringException& e) {
        // A session that gave way is told only that (421), never a failed login.
        if (GaveWay(e))
            throw;
        LogText("Error: receive exception (auth command)");
        return false;
    }
    return true;
}

bool CSmtpSession::VerifyAuthAccount(const std::string& user, const std::string& password, int kind) {
    if (password.size() > 64)
        return false;
    UserRecord record;
    if (AuthenticateAccount(user, password, m_peerAddress.c_str(), &record, "smtp", false, kind == 1) !=
        AuthAccepted)
        return false;
    m_sendControl = record.sendcontrol == 1;
    m_allowAllDomain = record.allowalldomain;
    if (m_allowAllDomain == 2 || m_allowAllDomain == 3)
        m_extDomains = SplitString(record.extdomainlist, ";", true);
    m_sendMaxMsgSize = record.sendmaxmsgsize;
    return true;
}

bool CSmtpSession::OnAuth(const std::string& argument) {
    if (m_isAuthenticated) {
        SendResponse("503 you are already authenticated\r\n");
        LogString("you are already authenticated! Username = " + m_authUser);
        return true;
    }
    if (m_state >= 2) {
        SendResponse("503 AUTH is not permitted during a mail transaction\r\n");
        LogString("auth refused during a mail transaction");
        return true;
    }
    std::string initial = ArgumentOf(argument);
    std::string user, password;
    int kind = 0;
    bool proven = true;
    // A client line of the exchange. Without one to use, the reply is sent
    // and keepSession holds what OnAuth returns.
    bool keepSession = true;
    auto readResponse = [&](std::string& line) {
        bool tooLong = false;
        if (!ReadAuthLine(line, tooLong)) {
            LogString("read error, connection closed");
            SendResponse("535 read error\r\n");
            keepSession = false;
            return false;
        }
        if (tooLong) {
            SendResponse("535 input too long\r\n");
            return false;
        }
        // "*" instead of a response cancels the exchange (RFC 4954).
        if (line == "*") {
            SendResponse("501 authentication cancelled\r\n");
            LogString("smtp authentication cancelled by the client");
            return false;
        }
        return true;
    };
    if (StartsWithNoCase(argument, "login")) {
        std::string line;
        if (!initial.empty()) {
            user = DecodeUserName(initial);
        } else {
            SendResponse("334 VXNlcm5hbWU6\r\n");
            if (!readResponse(line))
                return keepSession;
            user = DecodeUserName(line);
        }
        SendResponse("334 UGFzc3dvcmQ6\r\n");
        if (!readResponse(line))
            return keepSession;
        // Kept whole, NULs included: the account check refuses one over the
        // limit or holding a NUL, where a cut one would let its first
        // characters log in.
        password = DecodeBase64(line);
    } else if (StartsWithNoCase(argument, "plain")) {
        std::string encoded = initial;
        if (initial.empty()) {
            SendResponse("334 ok. go on.\r\n");
            if (!readResponse(encoded))
                return keepSession;
        }
        if (encoded.size() > MaxSaslPlainText) {
            SendResponse("535 input too long\r\n");
            return true;
        }
        SaslPlainMessage message;
        if (!DecodeSaslPlain(encoded, message)) {
            SendResponse("535 malformed input\r\n");
            return true;
        }
        if (!ActsAsItself(message)) {
            CountFailedAuth();
            SendResponse("535 auth failure\r\n");
            LogString("smtp authenticate fail! Username = " + message.user + " may not act as " +
                      message.authorization);
            return true;
        }
        user = std::move(message.user);
        password = std::move(message.password);
    } else if (StartsWithNoCase(argument, "ntlm")) {
        // An initial response (RFC 4954) is the client's first token: no
        // go-ahead is sent for it, or the client would read two replies.
        if (initial.empty() || initial == "=") {
            initial.clear();
            SendResponse("334 ok. go on.\r\n");
        }
        std::string ntDomain, ntUser;
        proven = AuthenticateNtlm("NTLM", 0, ntDomain, ntUser, initial);
        if (proven) {
            DomainRecord domain;
            if (!CDomainConfig().GetDomainByNtDomain(ntDomain, domain)) {
                LogString("NTLM auth, not find local domain, (NT Domain: " + ntDomain + ")");
                proven = false;
            } else {
                user = ntUser;
                if (domain.type == 0)
                    user += "@" + domain.domain;
                kind = 1;
            }
        }
    } else {
        CountFailedAuth();
        SendResponse("504 auth type not supported\r\n");
        LogString("auth type not supported! auth type = " + argument);
        return true;
    }
    std::replace(user.begin(), user.end(), '#', '@');
    if (proven && user.find('@') == std::string::npos) {
        // A bare name belongs to the domain reached through this address.
        std::string local = LocalAddress();
        if (!local.empty()) {
            std::string hostName;
            sockaddr_in address{};
            address.sin_family = AF_INET;
            if (inet_pton(AF_INET, local.c_str(), &address.sin_addr) == 1)
                hostName = GetHostByAddr(address);
            std::vector<DomainRecord> domains;
            CDomainConfig().GetAllDomains(domains);
            for (const DomainRecord& d : domains) {
                if (d.directlyvisitip == local || (!hostName.empty() && d.directlyvisiturl == hostName)) {
                    user += "@" + d.domain;
                    break;
                }
            }
        }
    }
    auto verify = [&] { return VerifyAuthAccount(user, password, kind) ? AuthAccepted : AuthFailed; };
    // NTLM has proven the client already; passwords go through the gate.
    m_isAuthenticated =
        proven && (kind == 1 ? verify() : CheckPasswordAtGate(user, user, verify)) == AuthAccepted;
    if (!m_isAuthenticated) {
        CountFailedAuth();
        SendResponse("535 auth failure\r\n");
        LogString("smtp authenticate fail! Username = " + user);
        return true;
    }
    m_authUser = user;
    MarkLoggedIn();
    std::string primary = GetPrimaryDomain();
    if (m_authUser.find('@') == std::string::npos && !primary.empty())
        m_authUser += "@" + primary;
    SendResponse("235 go ahead\r\n");
    LogString("smtp authenticate success! Username = " + user);
    return true;
}
