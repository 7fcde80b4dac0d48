// Class-wide state of the SMTP classes (internal to server/smtp).
#pragma once

#include <string>
#include <vector>

#include "server/smtp/smtpsession.h"

// Settings and lists shared by both SMTP classes, guarded by the plain class lock.
struct SmtpSharedState {
    SmtpSessionOptions options;
    std::vector<std::string> relayClients;
    std::vector<std::string> noFilterClients;
    std::vector<std::string> rcptHosts;
    std::vector<std::string> localDomains;
    std::vector<std::string> dnsServers;
    std::vector<std::string> badMailFrom;
    std::vector<std::string> goodMailFrom;
    std::vector<std::string> badRcptTo;
    std::vector<std::string> goodRcptTo;
    std::vector<std::string> badEhlo;
    std::vector<std::string> goodEhlo;
    std::vector<std::string> blacklistZones;
    std::vector<std::string> whitelistZones;
    std::vector<HeldIpEntry> heldIps;
    std::string queueFolder;
    std::string certificateFile;
    std::string keyFile;
    int ntlm = 0;
};

inline ServiceClassState& PlainSmtpState() {
    return CSmtpSession::StateData();
}
// Read and written only under PlainSmtpState().lock.
SmtpSharedState& SharedSmtpState();

// Copies one shared value under the class lock.
template <typename F> auto WithSmtpShared(F read) {
    CLockGuard guard(&PlainSmtpState().lock);
    return read(SharedSmtpState());
}

// Splits at ";" dropping empty pieces, lower-cased first when asked.
std::vector<std::string> SplitSmtpList(const std::string& text, bool lower);
