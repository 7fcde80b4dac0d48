// Sender, recipient and header checks of the session.
#include <map>

#include "common/accounts/domainconfig.h"
#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/userauthconfig.h"
#include "common/mailtext.h"
#include "common/strutil.h"
#include "server/dns/dnslookup.h"
#include "server/smtp/headercheck.h"
#include "server/smtp/smtpshared.h"
#include "server/smtp/spfcheck.h"

namespace {

// A list's TXT explanation goes into a reply: printable and short.
constexpr size_t MaxExplanation = 200;

DnsServerList CopyDnsServers() {
    return WithSmtpShared([](SmtpSharedState& s) { return s.dnsServers; });
}

bool IsLoopback(const std::string& address) {
    return address.compare(0, 8, "127.0.0.") == 0;
}

std::string SafeExplanation(const std::string& text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            out += c;
    return out.size() > MaxExplanation ? MidMultiByte(out, 0, MaxExplanation) : out;
}

std::string JoinAddresses(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& address : list)
        out += (out.empty() ? "" : "; ") + address;
    return out;
}

bool ContainsNoCase(const std::vector<std::string>& list, const std::string& address) {
    std::string wanted = ToLower(address);
    for (const std::string& entry : list)
        if (ToLower(entry) == wanted)
            return true;
    return false;
}

} // namespace

void CSmtpSession::ReportDnsProblem(const std::vector<std::string>& servers, const std::string& check,
                                    const std::string& name) {
    std::string cause = check + (servers.empty() ? " cannot run: no DNS server configured"
                                                 : ": a DNS lookup went unanswered");
    for (const std::string& reported : m_reportedProblems)
        if (reported == cause)
            return;
    m_reportedProblems.push_back(cause);
    LogString(servers.empty() ? cause : cause + " (" + name + ")");
}

bool CSmtpSession::CheckSender(std::string& reply, std::string& log) {
    SmtpSessionOptions o = CopyOptions();
    auto refuse = [&](const std::string& text, const std::string& logText) {
        reply = text;
        log = logText;
        return false;
    };
    if (o.rejectehlo && !m_heloName.empty() && !CheckBadEhlo(m_heloName))
        return refuse("553 RFC821 syntax error, invalid helo/ehlo hostname\r\n",
                      "RFC821 syntax error, invalid helo/ehlo hostname = " + m_heloName);

    bool spfPassed = false;
    if (o.spfcheck) {
        LogText("SPF checking enabled, going through DNS");
        std::string rule;
        int failedLookups = 0;
        m_spfResult = CheckSpf(m_mailFrom, m_peerAddress, m_heloName, rule, failedLookups);
        if (!rule.empty())
            LogString(rule);
        if (m_spfResult == 5 || m_spfResult == 6) {
            std::string word = m_spfResult == 5 ? "(softfail)" : "(fail)";
            std::string ruleText = rule.empty() ? "" : " SPF rule: " + rule;
            // A lookup that went unanswered may have hidden a match: not final.
            if (failedLookups > 0)
                return refuse("451 SPF check deferred" + word + ", a DNS lookup failed, try again later\r\n",
                              "SPF check deferred" + word + " because a DNS lookup failed" + ruleText);
            return refuse("553 SPF check refused" + word + "\r\n", "SPF check refused" + word + ruleText);
        }
        spfPassed = m_spfResult == 1;
    }

    if (!spfPassed && o.dnscheck) {
        LogText("MAIL FROM checking enabled, going through DNS");
        if (!(m_mailFrom.empty() && o.mailfromempty)) {
            size_t at = m_mailFrom.find('@');
            if (at == std::string::npos)
                return refuse("555 invalid mail from\r\n",
                              "RFC821 syntax error, invalid mail from = " + m_mailFrom);
            std::string domain = m_mailFrom.substr(at + 1);
            if (!IsLocalDomain(domain) && !CheckSenderDomainMx(domain))
                return refuse("554 refused 'mail from' because return MX does not exist\r\n",
                              "refused 'mail from' because return MX does not exist " + m_mailFrom);
        }
    }

    if (!spfPassed && o.checkehlo) {
        LogText("HELO/EHLO hostname checking enabled, going through DNS");
        int allowPtr = 1;
        bool passed = !m_heloName.empty() && CheckHostMatchesIp(m_heloName, m_peerAddress, allowPtr);
        std::string domain;
        if (!passed && o.checkfromdomain && m_mailFrom.find('@') != std::string::npos) {
            domain = m_mailFrom.substr(m_mailFrom.find('@') + 1);
            passed = IsLocalDomain(domain) || CheckHostMatchesIp(domain, m_peerAddress, allowPtr);
        }
        if (!passed) {
            std::string reason = (m_heloName.empty() ? "'mail from' because domain(" + domain
                                                     : "'helo'/'ehlo' because hostname(" + m_heloName) +
                                 ") is not match with your ip(" + m_peerAddress + ")";
            return refuse("554 refused " + reason + "\r\n", "refused " + reason);
        }
    }

    if (o.rbltype) {
        LogText("RBL checking enabled");
        std::string zone;
        if (!m_peerAddress.empty() && CheckRbl(m_peerAddress, zone) == 1)
            return refuse("553 sorry, your dorvex is listed in " + zone + "\r\n",
                          "the dorvex is listed in " + zone);
    }
    return true;
}

int CSmtpSession::CheckRbl(const std::string& address, std::string& zone) {
    zone.clear();
    DnsServerList servers = CopyDnsServers();
    auto zones = WithSmtpShared([](SmtpSharedState& s) { return s.blacklistZones; });
    for (const std::string& name : zones) {
        std::string explanation;
        bool failed = false;
        if (CheckDnsBlacklist(servers, address, name, explanation, &failed)) {
            zone = name;
            explanation = SafeExplanation(explanation);
            if (!explanation.empty())
                zone += "(Please see: " + explanation + ")";
            return 1;
        }
        if (failed)
            ReportDnsProblem(servers, "RBL check", name);
    }
    return 0;
}

int CSmtpSession::CheckRwl(std::string& zone) {
    DnsServerList servers = CopyDnsServers();
    auto zones = WithSmtpShared([](SmtpSharedState& s) { return s.whitelistZones; });
    for (const std::string& name : zones) {
        bool failed = false;
        if (CheckDnsWhitelist(servers, m_peerAddress, name, &failed)) {
            zone = name;
            return 1;
        }
        if (failed)
            ReportDnsProblem(servers, "RWL check", name);
    }
    return 0;
}

bool CSmtpSession::CheckSenderDomainMx(const std::string& domain) {
    if (IsDottedIPv4(domain))
        return true;
    DnsServerList servers = CopyDnsServers();
    std::vector<std::string> addresses;
    if (!ResolveMx(servers, domain, addresses) ||
        (addresses.empty() && !ResolveHostA(servers, domain, addresses))) {
        ReportDnsProblem(servers, "MAIL FROM check", domain);
        return true;
    }
    return !addresses.empty();
}

bool CSmtpSession::CheckHostMatchesIp(const std::string& name, const std::string& address, int& allowPtr) {
    if (address.empty() || IsLoopback(address))
        return true;
    int matchType = CopyOptions().ehlomatchtype;
    size_t octets = matchType >= 0 && matchType <= 3 ? static_cast<size_t>(matchType) + 1 : 2;
    std::vector<std::string> parts = SplitString(address, ".");
    std::string prefix;
    for (size_t i = 0; i < octets && i < parts.size(); ++i)
        prefix += (i ? "." : "") + parts[i];
    if (octets < 4)
        prefix += ".";
    // With all four octets the address must be the same, not merely begin alike.
    auto matches = [&](const std::string& candidate) {
        return !IsDottedIPv4(candidate) ||
               (octets == 4 ? candidate == address : candidate.compare(0, prefix.size(), prefix) == 0);
    };
    if (IsDottedIPv4(name)) {
        allowPtr = 0;
        return false;
    }
    if (!IsValidDomainName(name))
        return false;
    if (!IsGoodEhlo(name) && CountNameSeparators(name) > 5) {
        allowPtr = 0;
        return false;
    }
    DnsServerList servers = CopyDnsServers();
    auto failed = [&] {
        ReportDnsProblem(servers, "HELO/EHLO check", name);
        return true;
    };
    std::vector<std::string> found;
    if (!ResolveHostA(servers, name, found))
        return failed();
    for (const std::string& candidate : found)
        if (matches(candidate))
            return true;
    if (!ResolveMx(servers, name, found))
        return failed();
    for (const std::string& candidate : found)
        if (matches(candidate))
            return true;
    if (allowPtr != 1)
        return false;
    if (!ResolvePtr(servers, address, found))
        return failed();
    std::string wanted = ToLower(name);
    for (const std::string& host : found)
        if (ToLower(host).find(wanted) != std::string::npos)
            return true;
    return false;
}

int CSmtpSession::CheckSpf(const std::string& sender, const std::string& address, const std::string& heloName,
                           std::string& rule, int& failedLookups) {
    DnsServerList servers = CopyDnsServers();
    CSpfChecker checker;
    checker.SetDnsServers(servers);
    checker.SetQuery(sender, address, heloName);
    int result = checker.Check();
    rule = checker.GetState().trace;
    failedLookups = checker.FailedLookups();
    if (failedLookups > 0)
        ReportDnsProblem(servers, "SPF check", checker.GetState().currentDomain);
    switch (result) {
    case SpfPass:
        return 1;
    case SpfNone:
        return 3;
    case SpfSoftFail:
        return 5;
    case SpfFail:
        return 6;
    case SpfNeutral:
        return 4;
    default:
        return 2;
    }
}

bool CSmtpSession::CheckMessageHeader(bool checkFrom, bool checkTo, std::string& reply, std::string& log) {
    if (m_headerBuffer.empty()) {
        reply = "553 message format error\r\n";
        log = "message header is empty";
        return false;
    }
    std::map<std::string, std::string> values;
    std::map<std::string, bool> found;
    ExtractHeaderFields(
        m_headerBuffer,
        {"from", "reply-to", "received", "delivered-to", "envelope-to", "x-envelope-to", "to", "cc"}, values,
        found);
    std::vector<std::string> recipients, senders;
    ExtractHeaderAddresses(values["to"], values["cc"], values["delivered-to"], values["received"],
                           values["envelope-to"], values["x-envelope-to"], recipients, "", 0);
    ExtractAddresses(values["from"], senders);
    ExtractAddresses(values["reply-to"], senders);
    if (checkFrom && !ContainsNoCase(senders, m_mailFrom)) {
        reply = "553 MAIL FROM not matches the address of FROM field in message header\r\n";
        log = "MAIL FROM (" + m_mailFrom + ") not matches the address of FROM field (" +
              JoinAddresses(senders) + ") in message header";
        return false;
    }
    if (checkTo) {
        for (const std::string& recipient : m_recipients) {
            if (ContainsNoCase(recipients, recipient))
                continue;
            reply = "553 RCPT TO not matches the address of TO/CC/Deliver-To/Received field in message "
                    "header\r\n";
            log = "RCPT TO (" + recipient + ") not matches the address of TO/CC/Deliver-To/Received field (" +
                  JoinAddresses(recipients) + ") in message header";
            return false;
        }
    }
    return true;
}

bool CSmtpSession::CheckLocalRecipient(const std::string& address, std::string& reply, std::string& log) {
    size_t at = address.find('@');
    if (at == std::string::npos) {
        reply = "555 invalid rcpt to\r\n";
        log = "RFC821 syntax error, invalid rcpt to = " + address;
        return false;
    }
    std::string domainName = address.substr(at + 1);
    if (!IsLocalDomain(domainName))
        return true;
    std::string mailbox = address.substr(0, at), rest = address.substr(at);
    CDomainConfig domains;
    DomainRecord domain;
    if (!domains.GetDomain(domainName, domain) && domains.GetDomainByAlias(domainName, domain))
        rest = "@" + domain.domain;
    if (domain.allowforward != 0)
        return true;
    // Approval tags name the mailbox before them; the last one found decides.
    for (const char* tag : {"-accept-ll-", "-reject-ll-", "-accept-rr-", "-reject-rr-"}) {
        size_t pos = address.find(tag);
        if (pos != std::string::npos && pos < at)
            mailbox = address.substr(0, pos);
    }
    std::string checked = mailbox + rest;
    if (CUserAuthConfig users; users.UserExistsByAddress(checked) || users.UserAliasExistsByAddress(checked))
        return true;
    if (CMailGroupConfig().GroupExistsByAddress(checked))
        return true;
    reply = "553 mailbox not found\r\n";
    log = "mailbox not found, rcpt to = " + address;
    return false;
}
