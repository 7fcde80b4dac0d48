// The SMTP commands before DATA.
#include <cctype>
#include <cstdlib>

#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/userauthconfig.h"
#include "common/branding.h"
#include "common/mailtext.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "common/textchecks.h"
#include "server/smtp/smtpshared.h"

namespace {

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The SIZE= parameter after the path of MAIL FROM; 0 when none is given.
std::int64_t DeclaredSize(const std::string& argument) {
    size_t close = argument.find('>');
    std::string rest = ToLower(argument.substr(close == std::string::npos ? 0 : close + 1));
    for (const std::string& word : SplitString(rest, " ", true))
        if (word.starts_with("size="))
            return std::strtoll(word.c_str() + 5, nullptr, 10);
    return 0;
}

constexpr const char* ControlBytesReply = "501 control characters are not allowed in an address\r\n";
// The service offers no SMTPUTF8: an address is plain ASCII.
constexpr const char* EightBitReply = "501 8-bit characters are not allowed in an address\r\n";

} // namespace

bool CSmtpSession::OnHelo(const std::string& argument, bool extended) {
    LogString((extended ? "remote ehlo = " : "remote helo = ") + argument);
    SmtpSessionOptions o = CopyOptions();
    if (!m_isRelayClient && !m_isExemptClient) {
        if (o.checkfromdomain == 0 && (o.checkehlo || o.rejectehlo) && argument.empty()) {
            SendResponse("553 RFC821 syntax error, helo/ehlo hostname is empty\r\n");
            LogString("RFC821 syntax error, helo/ehlo hostname is empty");
            return false;
        }
        if (argument.size() > 128) {
            SendResponse("553 RFC821 syntax error, helo/ehlo hostname is too long\r\n");
            LogString("RFC821 syntax error, helo/ehlo hostname is too long");
            return false;
        }
    }
    m_heloName = argument;
    m_state = 1;
    std::string name = SmtpListener().GetServerName();
    if (!extended) {
        SendResponse("250 " + name + "\r\n");
        return true;
    }
    int ntlm = WithSmtpShared([](SmtpSharedState& s) { return s.ntlm; });
    std::string reply = "250-" + name + "\r\n250-PIPELINING\r\n";
    reply += ntlm ? "250-AUTH=NTLM LOGIN PLAIN\r\n250-AUTH NTLM LOGIN PLAIN\r\n"
                  : "250-AUTH=LOGIN PLAIN\r\n250-AUTH LOGIN PLAIN\r\n";
    // Not on a connection that already runs TLS.
    if (o.sslstart && OffersStartTls() && !m_tlsStarted)
        reply += "250-STARTTLS\r\n";
    reply += "250-SIZE " + std::to_string(o.maxmessagesize) + "\r\n250 8BITMIME\r\n";
    SendResponse(reply);
    LogString("max msg size = " + std::to_string(o.maxmessagesize));
    return true;
}

bool CSmtpSession::ParseAddressArgument(const std::string& argument) {
    m_addressBuffer.clear();
    char endMark = '>';
    size_t pos = argument.find('<');
    if (pos != std::string::npos) {
        ++pos;
    } else {
        endMark = ' ';
        size_t colon = argument.find(':');
        pos = colon == std::string::npos ? 0 : colon + 1;
        while (pos < argument.size() && argument[pos] == ' ')
            ++pos;
    }
    if (pos < argument.size() && argument[pos] == '@') {
        size_t colon = argument.find(':', pos);
        pos = colon == std::string::npos ? argument.size() : colon + 1;
    }
    // Inside angle brackets nothing after the closing one is looked at:
    // "<> SIZE=35" is the null sender, not an address "size=35".
    size_t limit = argument.size();
    if (endMark == '>') {
        bool quoted = false;
        for (size_t i = pos; i < argument.size(); ++i) {
            if (argument[i] == '\\') {
                ++i;
                continue;
            }
            if (argument[i] == '"')
                quoted = !quoted;
            else if (argument[i] == '>' && !quoted) {
                limit = i;
                break;
            }
        }
    }
    size_t at = argument.find('@', pos);
    size_t blank = argument.find(' ', pos);
    if (at >= limit)
        at = std::string::npos;
    if (blank >= limit)
        blank = std::string::npos;
    if (blank != std::string::npos && (at == std::string::npos || blank < at)) {
        pos = blank;
        while (pos < argument.size() && argument[pos] == ' ')
            ++pos;
        if (pos < argument.size() && argument[pos] == '[') {
            endMark = ']';
            ++pos;
        } else if (pos < argument.size() && argument[pos] == '<') {
            endMark = '>';
            ++pos;
        }
    }
    bool quoted = false, seenAt = false, inLiteral = false;
    std::string literal;
    size_t counted = 0;
    for (; pos < argument.size(); ++pos) {
        char c = argument[pos];
        if (c == endMark && !quoted)
            break;
        if (c == '\\') {
            if (++pos >= argument.size())
                break;
            (inLiteral ? literal : m_addressBuffer) += Lower(argument[pos]);
            ++counted;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (seenAt && c == '[') {
            inLiteral = true;
            continue;
        }
        if (seenAt && c == ']') {
            inLiteral = false;
            continue;
        }
        ++counted;
        if (inLiteral) {
            literal += Lower(c);
            continue;
        }
        if (c == ' ' || c == '<' || c == '>')
            continue;
        if (c == '@')
            seenAt = true;
        m_addressBuffer += Lower(c);
    }
    if (counted > 128) {
        m_addressBuffer.clear();
        return false;
    }
    if (!literal.empty()) {
        size_t atPos = m_addressBuffer.find('@');
        if (atPos == std::string::npos)
            m_addressBuffer += "@" + GetPrimaryDomain();
        else if (atPos + 1 == m_addressBuffer.size())
            m_addressBuffer += IsDottedIPv4(literal) ? GetPrimaryDomain() : "[" + literal + "]";
    }
    TrimString(m_addressBuffer, 0, " ");
    return true;
}

bool CSmtpSession::CommandsBefore(int needed) {
    static const struct {
        const char* reply;
        const char* log;
    } missing[] = {{"503 HELO/EHLO first\r\n", "'helo <domain>' or 'ehlo <domain>' first"},
                   {"503 MAIL FROM first\r\n", "'mail from: <mailbox>' first"}};
    for (int state = 0; state < needed && state < 2; ++state)
        if (m_state == state) {
            SendResponse(missing[state].reply);
            LogString(missing[state].log);
            return false;
        }
    return true;
}

bool CSmtpSession::OnMailFrom(const std::string& argument) {
    if (!CommandsBefore(1))
        return false;
    LogString("remote sent 'mail from' = " + argument);
    auto refuse = [this](const std::string& reply, const std::string& log) {
        CountFilteredMail();
        SendResponse(reply);
        LogString(log);
        return false;
    };
    if (!ParseAddressArgument(argument))
        return refuse("555 syntax error\r\n", "RFC821 syntax error in mail from = " + argument);
    // It would be copied into Return-Path and Received.
    if (HasControlBytes(m_addressBuffer))
        return refuse(ControlBytesReply, "control characters in mail from = " + argument);
    if (HasEightBitBytes(m_addressBuffer))
        return refuse(EightBitReply, "8-bit characters in mail from = " + argument);
    const std::string address = m_addressBuffer;
    LogString("mail from = " + address);
    SmtpSessionOptions o = CopyOptions();
    bool goodRcptListEmpty = WithSmtpShared([](SmtpSharedState& s) { return s.goodRcptTo.empty(); });
    bool nullSenderAllowed = o.mailfromempty && address.empty();
    // A good sender or whitelist hit exempts this transaction only.
    bool exemptSender = false;
    if (!m_isRelayClient) {
        if (!m_isAuthenticated && !m_isExemptClient) {
            if (IsGoodMailFrom(address)) {
                LogString("good mail from = " + address);
                exemptSender = true;
            }
            if (!exemptSender && o.rwltype) {
                LogText("RWL checking enabled");
                std::string zone;
                if (CheckRwl(zone) == 1) {
                    LogString("the dorvex is listed in " + zone);
                    exemptSender = true;
                }
            }
        }
        if (!m_isAuthenticated && !m_isExemptClient && !exemptSender) {
            if (!CheckBadMailFrom(address))
                return refuse("553 bad mail from\r\n", "bad mail from = " + address);
            std::string checked = address;
            if (o.checkaddress && !nullSenderAllowed && !IsValidMailAddress(checked))
                return refuse("555 invalid mail from\r\n",
                              "RFC821 syntax error, invalid mail from = " + address);
            if (goodRcptListEmpty) {
                std::string previous = m_mailFrom, reply, log;
                m_mailFrom = address;
                if (!CheckSender(reply, log)) {
                    m_mailFrom = previous;
                    return refuse(reply, log);
                }
            }
            if (o.localsendauth && !nullSenderAllowed &&
                (address.find('@') == std::string::npos || IsLocalDomain(address)))
                return refuse("553 sorry, The sender of local domains must authentication\r\n",
                              "The sender of local domains must authentication");
        }
    }
    if (m_isAuthenticated && o.sendersameauthuser == 1 && !nullSenderAllowed &&
        ToLower(address) != ToLower(m_authUser))
        return refuse("553 sorry, from address and authentication account must be the same mailbox\r\n",
                      "from address and authentication account must be the same mailbox");
    m_recipientCount = 0;
    m_mailFrom = address;
    m_recipients.clear();
    // A message declared too big is refused before it is sent.
    std::int64_t limit = 0, declared = DeclaredSize(argument);
    if (declared > 0 && CheckMessageSize(declared, limit)) {
        m_mailFrom.clear();
        return refuse("552 sorry, the message size(" + std::to_string(declared) +
                          ") exceeds databytes limit(" + std::to_string(limit) + ")\r\n",
                      "declared size exceeds the limit");
    }
    m_state = 2;
    m_isExemptSender = exemptSender;
    if (!m_isAuthenticated) {
        UserRecord user;
        if (CUserAuthConfig().GetUserByAddress(address, user)) {
            m_sendControl = user.sendcontrol == 1;
            m_allowAllDomain = user.allowalldomain;
            if (m_allowAllDomain == 2 || m_allowAllDomain == 3)
                m_extDomains = SplitString(user.extdomainlist, ";", true);
        }
    }
    SendResponse("250 ok\r\n");
    return true;
}

bool CSmtpSession::IsRelayAllowed(const std::string& address) {
    return CopyOptions().sendauth == 1 ? IsRcptHost(address) : true;
}

bool CSmtpSession::OnRcptTo(const std::string& argument) {
    if (!CommandsBefore(2))
        return false;
    LogString("remote sent 'rcpt to' = " + argument);
    auto refuse = [this](const std::string& reply, const std::string& log) {
        CountFilteredMail();
        SendResponse(reply);
        LogString(log);
        return false;
    };
    if (!ParseAddressArgument(argument) || m_addressBuffer.empty())
        return refuse("555 syntax error\r\n", "RFC821 syntax error in rcpt to = " + argument);
    if (HasControlBytes(m_addressBuffer))
        return refuse(ControlBytesReply, "control characters in rcpt to = " + argument);
    if (HasEightBitBytes(m_addressBuffer))
        return refuse(EightBitReply, "8-bit characters in rcpt to = " + argument);
    std::string address = m_addressBuffer;
    LogString("rcpt to = " + address);
    // The postmaster without a domain is always accepted (RFC 5321 4.5.1).
    bool postmaster = address == "postmaster";
    if (postmaster && !GetPrimaryDomain().empty())
        address += "@" + GetPrimaryDomain();
    // One copy per address, however often and in whatever case it is given.
    for (const std::string& known : m_recipients) {
        if (ToLower(known) == ToLower(address)) {
            SendResponse("250 ok\r\n");
            LogString("duplicate rcpt to = " + address);
            return true;
        }
    }
    SmtpSessionOptions o = CopyOptions();
    if (!m_isRelayClient && !m_isAuthenticated && !postmaster) {
        if (!IsExempt()) {
            if (o.trapcheck) {
                for (const std::string& trap : o.trapMailboxes) {
                    if (ToLower(trap) == ToLower(address)) {
                        HoldIp(m_peerAddress);
                        return refuse("553 invalid rcpt to\r\n",
                                      "trap rcpt to = " + address + ", the IP will been held");
                    }
                }
            }
            if (!CheckBadRcptTo(address))
                return refuse("553 bad rcpt to\r\n", "bad rcpt to = " + address);
            std::string checked = address;
            if (o.checkaddress && !IsValidMailAddress(checked))
                return refuse("555 invalid rcpt to\r\n", "RFC821 syntax error, invalid rcpt to = " + address);
        }
        if (!IsRelayAllowed(address))
            return refuse(
                "553 sorry, you don't authenticate or the domain isn't in the list of allowed rcpthosts\r\n",
                "no mail relay for 'rcpt to' = " + address);
    }
    ++m_recipientCount;
    // A transient refusal (RFC 5321 4.5.3.1.10): the sender delivers the rest
    // in another transaction instead of returning it.
    if (o.maxrcpttocount && m_recipientCount > o.maxrcpttocount)
        return refuse("452 sorry, too many recipients\r\n",
                      "message denied because of more 'RCPT TO' than allowed");
    if (m_sendControl && address.find('@') != std::string::npos) {
        std::string domain = AddressDomain(address);
        bool ok;
        switch (m_allowAllDomain) {
        case 1:
            ok = IsLocalDomain(domain);
            break;
        case 2:
            ok = IsDomainInList(domain, m_extDomains);
            break;
        case 3:
            ok = IsLocalDomain(domain) || IsDomainInList(domain, m_extDomains);
            break;
        default: {
            // Only the sender's own domain; a sender without one may write anywhere.
            const std::string& own = m_authUser.find('@') != std::string::npos ? m_authUser : m_mailFrom;
            ok = own.find('@') == std::string::npos || EqualsNoCase(AddressDomain(own), domain);
        }
        }
        if (!ok)
            return refuse("553 sorry, you can't send mail to other domain\r\n",
                          "message denied because of you can't send mail to other domain");
    }
    if (o.checkrcptto && !postmaster) {
        std::string reply, log;
        if (!CheckLocalRecipient(address, reply, log))
            return refuse(reply, log);
    }
    m_state = 3;
    m_recipients.push_back(address);
    // A far peer's long list of recipients keeps its place.
    NoteRecipientAccepted(o.maxrcpttocount > 0 ? static_cast<size_t>(o.maxrcpttocount) : 0);
    SendResponse("250 ok\r\n");
    return true;
}

bool CSmtpSession::OnRset() {
    LogText("remote rset");
    ++m_resetCount;
    m_state = 1;
    m_recipientCount = 0;
    m_addressBuffer.clear();
    m_mailFrom.clear();
    m_recipients.clear();
    m_dataBuffer.clear();
    m_headerBuffer.clear();
    m_spfResult = 0;
    m_spoolPath.clear();
    m_isExemptSender = false;
    int limit = CopyOptions().maxresetcount;
    if (limit && m_resetCount > limit) {
        CountFilteredMail();
        SendResponse("553 sorry, too many reset\r\n");
        LogString("message denied because of more 'RSET' than allowed");
        return false;
    }
    SendResponse("250 flushed\r\n");
    return true;
}

void CSmtpSession::OnNoop() {
    SendResponse("250 ok\r\n");
    LogText("noop command");
}

void CSmtpSession::OnVrfy(const std::string& argument) {
    LogString("vrfy for = " + argument);
    if (CopyOptions().vrfyexpn != 1) {
        SendResponse("502 unimplemented\r\n");
        return;
    }
    UserRecord user;
    bool viaAlias = false;
    CUserAuthConfig users;
    bool found = !argument.empty() && users.GetUserByAddress(argument, user);
    if (!found && !argument.empty())
        found = viaAlias = users.GetUserByAlias(argument, user);
    if (!found) {
        SendResponse("551 User not local\r\n");
        return;
    }
    std::string reply = viaAlias ? "251 User not local; will forward to " : "250 ";
    reply += (user.fullname.empty() ? user.name : user.fullname) + " <" + user.name + "@" +
             (user.domain.empty() ? GetPrimaryDomain() : user.domain) + ">\r\n";
    SendResponse(reply);
}

void CSmtpSession::OnExpn(const std::string& argument) {
    LogString("expn for = " + argument);
    if (CopyOptions().vrfyexpn != 1) {
        SendResponse("502 send some mail, i'll try my best\r\n");
        return;
    }
    MailGroupRecord group;
    if (argument.empty() || !CMailGroupConfig().GetGroupByAddress(argument, group)) {
        SendResponse("551 Group not local\r\n");
        return;
    }
    std::vector<std::string> members = SplitString(group.memberlist, ";", true);
    if (members.empty()) {
        SendResponse("250 this group hasn't member\r\n");
        return;
    }
    std::string reply, primary = GetPrimaryDomain();
    for (size_t i = 0; i < members.size(); ++i) {
        reply += i + 1 < members.size() ? "250-<" : "250 <";
        reply += members[i];
        if (members[i].find('@') == std::string::npos)
            reply += "@" + primary;
        reply += ">\r\n";
    }
    SendResponse(reply);
}

void CSmtpSession::OnHelp() {
    std::string name = SmtpListener().GetServerName();
    // One reply: every line but the last continues it (RFC 5321 4.2.1).
    SendResponse("214-" + name + " " + ServerBranding().version +
                 "\r\n214-SMTP Protocols: https://www.rfc-editor.org/rfc/rfc821.txt\r\n"
                 "214 ESMTP Protocols: https://www.rfc-editor.org/rfc/rfc1869.txt\r\n");
    LogText("help requested");
}

void CSmtpSession::OnQuit() {
    SendResponse("221 " + SmtpListener().GetServerName() + "\r\n");
    LogText("quit, closing connection");
}

void CSmtpSession::OnUnknownCommand(const std::string& line) {
    SendResponse("502 unimplemented\r\n");
    LogString("unrecognized command = " + line);
}
