// Class-wide SMTP settings, the list matchers and the held list.
#include <ctime>

#include "common/strutil.h"
#include "server/smtp/smtpshared.h"

namespace {

constexpr std::time_t HoldSeconds = 3600;

bool IsLoopback(const std::string& address) {
    return address.compare(0, 8, "127.0.0.") == 0;
}

void StoreList(std::vector<std::string> SmtpSharedState::*member, const std::string& text, bool lower) {
    std::vector<std::string> list = SplitSmtpList(text, lower);
    CLockGuard guard(&PlainSmtpState().lock);
    SharedSmtpState().*member = std::move(list);
}

std::vector<std::string> CopyList(std::vector<std::string> SmtpSharedState::*member) {
    return WithSmtpShared([member](SmtpSharedState& s) { return s.*member; });
}

bool MatchesClient(const std::string& address, const std::vector<std::string>& list) {
    for (const std::string& entry : list) {
        if (entry.empty())
            continue;
        if (entry.back() == '.' ? address.compare(0, entry.size(), entry) == 0 : address == entry)
            return true;
    }
    return false;
}

} // namespace

std::vector<std::string> SplitSmtpList(const std::string& text, bool lower) {
    return SplitString(lower ? ToLower(text) : text, ";", true);
}

SmtpSessionOptions CSmtpSession::CopyOptions() {
    return WithSmtpShared([](SmtpSharedState& s) { return s.options; });
}

void CSmtpSession::SetOptions(std::int64_t maxmessagesize, std::int64_t maxmessagesizeincoming,
                              std::int64_t maxmessagesizeoutcoming, int maxrcpttocount, int maxresetcount,
                              int maxhops, int sendauth, int sendersameauthuser, int localsendauth,
                              int sslstart, int vrfyexpn, const std::string& relayclient,
                              const std::string& rcpthost) {
    {
        CLockGuard guard(&PlainSmtpState().lock);
        SmtpSessionOptions& o = SharedSmtpState().options;
        o.maxmessagesize = maxmessagesize;
        o.maxmessagesizeincoming = maxmessagesizeincoming;
        o.maxmessagesizeoutcoming = maxmessagesizeoutcoming;
        o.maxrcpttocount = maxrcpttocount;
        o.maxresetcount = maxresetcount;
        o.maxhops = maxhops;
        o.sendauth = sendauth;
        o.sendersameauthuser = sendersameauthuser;
        o.localsendauth = localsendauth;
        o.sslstart = sslstart;
        o.vrfyexpn = vrfyexpn;
    }
    SetRelayClients(relayclient);
    SetRcptHosts(rcpthost);
}

void CSmtpSession::SetCheckOptions(const std::string& nofilterclient, const std::string& badmailfrom,
                                   const std::string& badrcptto, const std::string& goodmailfrom,
                                   const std::string& goodrcptto, int mailfromempty, int checkaddress,
                                   int dnscheck, int checkrcptto, int checkehlo, int ehlomatchtype,
                                   int checkfromdomain, int rejectehlo, const std::string& badehlo,
                                   const std::string& goodehlo, int spfcheck, int trapcheck,
                                   const std::string& trapmailbox, int checkfromfield, int checktofield,
                                   int rbltype, const std::string& rbldomain, int rwltype,
                                   const std::string& rwldomain) {
    std::vector<std::string> traps = SplitSmtpList(trapmailbox, false);
    {
        CLockGuard guard(&PlainSmtpState().lock);
        SmtpSessionOptions& o = SharedSmtpState().options;
        o.mailfromempty = mailfromempty;
        o.checkaddress = checkaddress;
        o.dnscheck = dnscheck;
        o.checkrcptto = checkrcptto;
        o.checkehlo = checkehlo;
        o.ehlomatchtype = ehlomatchtype;
        o.checkfromdomain = checkfromdomain;
        o.rejectehlo = rejectehlo;
        o.spfcheck = spfcheck;
        o.trapcheck = trapcheck;
        o.trapMailboxes = std::move(traps);
        o.checkfromfield = checkfromfield;
        o.checktofield = checktofield;
        o.rbltype = rbltype;
        o.rwltype = rwltype;
    }
    SetNoFilterClients(nofilterclient);
    SetBadMailFrom(badmailfrom);
    SetGoodMailFrom(goodmailfrom);
    SetBadRcptTo(badrcptto);
    SetGoodRcptTo(goodrcptto);
    SetBadEhlo(badehlo);
    SetGoodEhlo(goodehlo);
    SetBlacklistZones(rbldomain, rwldomain);
}

void CSmtpSession::SetQueuePath(const std::string& path) {
    std::string folder = path;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    CLockGuard guard(&PlainSmtpState().lock);
    SharedSmtpState().queueFolder = folder;
}

void CSmtpSession::SetCertificateFiles(const std::string& certificate, const std::string& key) {
    CLockGuard guard(&PlainSmtpState().lock);
    SharedSmtpState().certificateFile = certificate;
    SharedSmtpState().keyFile = key;
}

void CSmtpSession::EnableNtlmAuth(int enable) {
    CLockGuard guard(&PlainSmtpState().lock);
    SharedSmtpState().ntlm = enable;
}

void CSmtpSession::SetBadMailFrom(const std::string& t) {
    StoreList(&SmtpSharedState::badMailFrom, t, true);
}
void CSmtpSession::SetGoodMailFrom(const std::string& t) {
    StoreList(&SmtpSharedState::goodMailFrom, t, true);
}
void CSmtpSession::SetBadRcptTo(const std::string& t) {
    StoreList(&SmtpSharedState::badRcptTo, t, true);
}
void CSmtpSession::SetGoodRcptTo(const std::string& t) {
    StoreList(&SmtpSharedState::goodRcptTo, t, true);
}
void CSmtpSession::SetBadEhlo(const std::string& t) {
    StoreList(&SmtpSharedState::badEhlo, t, true);
}
void CSmtpSession::SetGoodEhlo(const std::string& t) {
    StoreList(&SmtpSharedState::goodEhlo, t, true);
}
void CSmtpSession::SetRcptHosts(const std::string& t) {
    StoreList(&SmtpSharedState::rcptHosts, t, true);
}
void CSmtpSession::SetLocalDomains(const std::string& t) {
    StoreList(&SmtpSharedState::localDomains, t, true);
}
void CSmtpSession::SetRelayClients(const std::string& t) {
    StoreList(&SmtpSharedState::relayClients, t, false);
}
void CSmtpSession::SetNoFilterClients(const std::string& t) {
    StoreList(&SmtpSharedState::noFilterClients, t, false);
}

void CSmtpSession::SetBlacklistZones(const std::string& blacklist, const std::string& whitelist) {
    std::vector<std::string> black = SplitSmtpList(blacklist, false), white = SplitSmtpList(whitelist, false);
    CLockGuard guard(&PlainSmtpState().lock);
    SharedSmtpState().blacklistZones = std::move(black);
    SharedSmtpState().whitelistZones = std::move(white);
}

void CSmtpSession::SetDnsServers(const std::vector<std::string>& servers) {
    CLockGuard guard(&PlainSmtpState().lock);
    SharedSmtpState().dnsServers = servers;
}

bool CSmtpSession::ListMatches(const std::string& subject, const std::vector<std::string>& list) {
    for (const std::string& entry : list)
        if (subject.find(entry) != std::string::npos || MatchWildcard(subject, entry, true, true))
            return true;
    return false;
}

bool CSmtpSession::CheckBadMailFrom(const std::string& address) {
    return !ListMatches(address, CopyList(&SmtpSharedState::badMailFrom));
}

bool CSmtpSession::IsGoodMailFrom(const std::string& address) {
    return ListMatches(address, CopyList(&SmtpSharedState::goodMailFrom));
}

bool CSmtpSession::CheckBadRcptTo(const std::string& address) {
    return !ListMatches(address, CopyList(&SmtpSharedState::badRcptTo));
}

bool CSmtpSession::CheckBadEhlo(const std::string& name) {
    return !ListMatches(ToLower(name), CopyList(&SmtpSharedState::badEhlo));
}

bool CSmtpSession::IsGoodEhlo(const std::string& name) {
    return ListMatches(ToLower(name), CopyList(&SmtpSharedState::goodEhlo));
}

bool CSmtpSession::IsDomainInList(const std::string& address, const std::vector<std::string>& list) {
    if (address.empty())
        return false;
    size_t at = address.find('@');
    std::string domain = ToLower(at == std::string::npos ? address : address.substr(at + 1));
    for (const std::string& entry : list)
        if (ToLower(entry) == domain)
            return true;
    return false;
}

bool CSmtpSession::IsLocalDomain(const std::string& address) {
    return IsDomainInList(address, CopyList(&SmtpSharedState::localDomains));
}

bool CSmtpSession::IsRcptHost(const std::string& address) {
    if (address.find('@') == std::string::npos)
        return true;
    return IsDomainInList(address, CopyList(&SmtpSharedState::rcptHosts)) || IsLocalDomain(address);
}

bool CSmtpSession::SkipsAddressLimits(const std::string& address) const {
    if (address.empty() || IsLoopback(address))
        return true;
    auto relay = WithSmtpShared([](SmtpSharedState& s) { return s.relayClients; });
    return MatchesClient(address, relay);
}

bool CSmtpSession::CheckRelayClient() {
    // Relay clients are the ones the per-address limits skip.
    m_isRelayClient = SkipsAddressLimits(m_peerAddress);
    if (!m_isRelayClient)
        m_isExemptClient = MatchesClient(m_peerAddress, CopyList(&SmtpSharedState::noFilterClients));
    return m_isRelayClient;
}

bool CSmtpSession::CheckHeldIp(const std::string& address) {
    if (address.empty() || IsLoopback(address))
        return true;
    std::time_t now = std::time(nullptr);
    CLockGuard guard(&PlainSmtpState().lock);
    auto& held = SharedSmtpState().heldIps;
    for (auto it = held.begin(); it != held.end();) {
        if (it->heldSince + HoldSeconds < now) {
            it = held.erase(it);
            continue;
        }
        if (ToLower(it->address) == ToLower(address))
            return false;
        ++it;
    }
    return true;
}

void CSmtpSession::HoldIp(const std::string& address) {
    if (address.empty() || IsLoopback(address))
        return;
    CLockGuard guard(&PlainSmtpState().lock);
    SharedSmtpState().heldIps.push_back({address.substr(0, 64), std::time(nullptr)});
}

void CSmtpSession::PurgeHeldIps() {
    if (IsLoopback(m_peerAddress))
        return;
    std::time_t now = std::time(nullptr);
    CLockGuard guard(&PlainSmtpState().lock);
    std::erase_if(SharedSmtpState().heldIps,
                  [now](const HeldIpEntry& e) { return e.heldSince + HoldSeconds < now; });
}
