#include "server/sms/vexosession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>

#include "common/accounts/authenticate.h"
#include "common/accounts/domainconfig.h"
#include "common/accounts/userauthconfig.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/stringexception.h"
#include "common/strutil.h"
#include "common/systemconfig.h"
#include "server/foundation/serverstate.h"
#include "server/sms/smspdu.h"
#include "server/sms/vexoqueue.h"
#include "server/sms/vexoqueuethread.h"

namespace {

const char* const SyntaxError = "@ ERR command syntax error!\r\n";

// Messages each account has queued today: the system's daily maximum holds
// for them as for the new-mail notices.
std::mutex DailyLock;
std::map<std::string, std::pair<std::int64_t, std::uint32_t>> DailyCounts; // day, count

// Takes one message of the account's day; false when the maximum is reached.
bool TakeDailyMessage(const std::string& account, int maximum) {
    if (maximum <= 0)
        return true;
    const std::int64_t day = static_cast<std::int64_t>(std::time(nullptr)) / 86400;
    std::lock_guard hold(DailyLock);
    // Yesterday's counts go once a new day has begun.
    std::erase_if(DailyCounts, [day](const auto& item) { return item.second.first != day; });
    auto& [countDay, count] = DailyCounts[ToLower(account)];
    countDay = day;
    if (count >= static_cast<std::uint32_t>(maximum))
        return false;
    ++count;
    return true;
}

// Gives back a message taken but not queued.
void ReturnDailyMessage(const std::string& account) {
    std::lock_guard hold(DailyLock);
    auto it = DailyCounts.find(ToLower(account));
    if (it != DailyCounts.end() && it->second.second > 0)
        --it->second.second;
}

bool HasControlCharacters(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace

void CVexoSession::SetQueueOptions(std::uint32_t wordLimit, const std::filesystem::path& queueRoot) {
    CLockGuard guard(&StateData().lock);
    StateData().wordLimit = wordLimit;
    StateData().queueRoot = queueRoot;
}

bool ApplyVexoSettings() {
    SmsModemSettings modem;
    if (!CSystemConfig().GetSmsModem(modem))
        return false;
    // Without modem settings the length stays 0: no limit of its own.
    CVexoSession::SetQueueOptions(static_cast<std::uint32_t>(std::max(0, modem.length)),
                                  GetServerNames().queueFolder);
    return true;
}

void ResetVexoStatistics() {
    VexoListener().ResetStatistics();
}

void CVexoSession::SendGreeting() {
    SendReply("# " + GetServerName() + " VEXO ready\r\n");
}

void CVexoSession::Serve(const CStopToken& stop) {
    if (OpenSession(stop)) {
        SendGreeting();
        try {
            int unrecognized = 0;
            std::string line;
            for (;;) {
                // The tail of an over-long line is dropped, never run.
                if (!ReadCommandLine(line, true)) {
                    SendReply("@ ERR command line too long\r\n");
                    LogText("command line too long");
                    continue;
                }
                if (line.empty())
                    continue;
                if (!Dispatch(line, unrecognized))
                    break;
            }
        } catch (const CStringException& e) {
            LogText("exception, closing connection");
            LogString(std::string("Error: Vexo receive exception (") + e.what() + ")");
        } catch (...) {
            LogText("exception, closing connection");
            LogText("Error: Vexo receive exception");
        }
        ReleaseAdmission();
    }
    WipePassword();
    EndConnection();
}

bool CVexoSession::Dispatch(const std::string& line, int& unrecognized) {
    const std::string arg = ArgumentOf(line);
    if (MatchesCommand(line, "helo", 4)) {
        OnHelo(arg);
    } else if (MatchesCommand(line, "user", 4)) {
        OnUser(arg);
    } else if (MatchesCommand(line, "pass", 4)) {
        return OnPass(arg);
    } else if (MatchesCommand(line, "auth", 4)) {
        return OnAuth(arg);
    } else if (MatchesCommand(line, "send", 4)) {
        if (m_loggedIn)
            OnSend(arg);
        else
            OnUnrecognized(arg);
    } else if (MatchesCommand(line, "logout", 6) || ++unrecognized >= 15) {
        OnLogout();
        return false;
    } else {
        OnUnrecognized(line);
    }
    return true;
}

void CVexoSession::OnUnrecognized(const std::string& text) {
    SendReply(m_loggedIn ? "@ ERR unimplemented\r\n" : "@ FAIL authorization first\r\n");
    LogString("unrecognized command = " + text);
}

void CVexoSession::OnHelo(const std::string& arg) {
    SendReply("@ OK " + arg + " \r\n");
    LogString("command = Helo " + arg);
}

void CVexoSession::OnLogout() {
    SendReply("@ OK\r\n");
    LogText("command = Logout");
    LogText("logout, closing connection");
}

void CVexoSession::OnUser(const std::string& arg) {
    if (m_loggedIn)
        return OnUnrecognized(arg);
    if (!TakeUser(arg)) {
        SendReply("@ ERR syntax error\r\n");
        LogText("syntax error");
        return;
    }
    SendReply("@ OK\r\n");
}

bool CVexoSession::OnPass(const std::string& arg) {
    if (m_loggedIn) {
        OnUnrecognized("PASS"); // the password stays out of the log
        return true;
    }
    switch (TakePassword(arg)) {
    case PassStep::NeedUser:
        SendReply("@ ERR USER first\r\n");
        LogText("USER first");
        return true;
    case PassStep::Empty:
        SendReply("@ ERR syntax error\r\n");
        LogText("syntax error");
        return true;
    case PassStep::Taken:
        break;
    }
    return CheckLogin();
}

bool CVexoSession::OnAuth(const std::string& arg) {
    if (m_loggedIn) {
        OnUnrecognized("AUTH"); // the password stays out of the log
        return true;
    }
    size_t blank = arg.find(' ');
    if (arg.empty() || blank == std::string::npos) {
        SendReply(SyntaxError);
        LogText("command syntax error");
        return arg.empty(); // a lone word ends the session
    }
    m_userName = arg.substr(0, blank);
    WipePassword();
    m_password = arg.substr(blank + 1);
    return CheckLogin();
}

bool CVexoSession::CheckLogin() {
    std::string name = ReplaceChar(m_userName, '#', '@');
    if (name.find('@') == std::string::npos) {
        // A bare name belongs to the domains bound to the address or host
        // name this connection came in on.
        std::string address, host;
        try {
            sockaddr_in local{};
            GetSockName(local);
            char text[INET_ADDRSTRLEN] = "";
            if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
                address = text;
            host = GetHostByAddr(local);
        } catch (const CStringException&) {
        }
        if (!address.empty()) {
            std::vector<DomainRecord> domains;
            CDomainConfig().GetAllDomains(domains);
            for (const DomainRecord& domain : domains) {
                // An empty setting binds nothing.
                if ((!domain.directlyvisitip.empty() && domain.directlyvisitip == address) ||
                    (!domain.directlyvisiturl.empty() && domain.directlyvisiturl == host))
                    name += "@" + domain.domain;
            }
        }
    }
    UserRecord record;
    int result = CheckPasswordAtGate(name, name, [&] {
        return AuthenticateAccount(name, m_password, nullptr, &record, nullptr, false, false);
    });
    WipePassword();
    if (result != AuthAccepted) {
        SendReply("@ FAIL authorization failed\r\n");
        CountFailedAuth();
        LogString(name +
                  (result == AuthAccountRefused ? " account disabled" : " not found or password error"));
        return false;
    }
    LogString("login success: " + name);
    m_loginState = 3;
    m_loggedIn = true;
    MarkLoggedIn();
    m_accountName = record.name;
    m_accountDomain = record.domain;
    SendReply("@ OK \r\n");
    return true;
}

long CVexoSession::CountWords(const std::string& text) {
    const long length = static_cast<long>(text.size());
    if (text.compare(0, VexoUcs2Marker.size(), VexoUcs2Marker) == 0)
        return (3 * length - 18) / 8 + 1;
    return length;
}

bool CVexoSession::MaySendSms() {
    UserRecord user;
    if (!CUserAuthConfig().GetUser(m_accountName, m_accountDomain, user) || user.sendsms == 1)
        return false;
    DomainRecord domain;
    const std::string domainName = m_accountDomain.empty() ? GetPrimaryDomain() : m_accountDomain;
    return CDomainConfig().GetDomain(domainName, domain) && domain.sendsms != 1;
}

void CVexoSession::OnSend(const std::string& arg) {
    LogText("command = Send");
    auto pieces = SplitString(arg, " ", true);
    if (arg.empty() || pieces.size() != 2) {
        SendReply(SyntaxError);
        LogText("command syntax error");
        return;
    }
    const std::string& number = pieces[0];
    const std::string& text = pieces[1];
    // Raw control bytes would go into the queue file and on to the modem.
    if (HasControlCharacters(arg)) {
        SendReply(SyntaxError);
        LogText("command syntax error");
        return;
    }
    const long words = CountWords(text);
    bool ucs2 = text.compare(0, VexoUcs2Marker.size(), VexoUcs2Marker) == 0;
    std::string decoded = ucs2 ? DecodeBase64Buffer(text.substr(VexoUcs2Marker.size())) : std::string();
    if (words <= 0 || (ucs2 && (decoded.empty() || decoded.size() % 2 != 0))) {
        SendReply(SyntaxError);
        LogText("command syntax error");
        return;
    }
    if (!IsSmsNumber(number)) {
        SendReply("@ ERR invalid receiver number\r\n");
        LogString("invalid receiver number " + number);
        return;
    }
    std::uint32_t limit;
    std::filesystem::path root;
    {
        CLockGuard guard(&StateData().lock);
        limit = StateData().wordLimit;
        root = StateData().queueRoot;
    }
    // Refused whole, never cut: nothing longer than a queue file holds.
    if ((limit != 0 && words > static_cast<long>(limit)) || text.size() > VexoContentWidth) {
        SendReply("@ ERR message more than maxinum word\r\n");
        LogText("message more than maxinum word");
        return;
    }
    if (!MaySendSms()) {
        SendReply("@ FAIL sending sms not allowed\r\n");
        LogString(m_accountName + " may not send sms");
        return;
    }
    // Stored whatever the modem settings say: the message waits in the queue
    // until the service is switched on, or is given up when it has waited too long.
    SmsSettings sms;
    CSystemConfig().GetSmsSettings(sms);
    if (root.empty())
        root = GetServerNames().queueFolder;
    const std::string sender =
        m_accountDomain.empty() ? m_accountName : m_accountName + "@" + m_accountDomain;
    if (!TakeDailyMessage(sender, sms.maximum)) {
        SendReply("@ FAIL the count of sent upper the limit.\r\n");
        LogString(sender + " has sent the most messages of the day");
        return;
    }
    const std::string id = WriteVexoQueueFile(root / "vexo", sender, number, text);
    if (id.empty()) {
        ReturnDailyMessage(sender);
        SendReply("@ FAIL store message to queue failed!\r\n");
        LogText("store message to queue failed");
        return;
    }
    SendReply("* " + id + "\r\n@ OK send successed!\r\n");
    LogString("store message to queue successfully, Queue ID: " + id);
}
