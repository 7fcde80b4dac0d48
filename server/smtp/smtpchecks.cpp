// Sender, recipient and header checks of the session.
#include "common/accounts/domainconfig.h"
#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/userauthconfig.h"
#include "server/smtp/smtpshared.h"

// The DNS-based sender steps (blacklists, sender domain, HELO name, SPF)
// come with the resolver; until then every sender passes.
bool CSmtpSession::CheckSender(std::string&, std::string&) {
    return true;
}

// Whitelist zones need the resolver too: no client is listed yet.
int CSmtpSession::CheckRwl(std::string&) {
    return 0;
}

// The From/To header tests come with the header address extraction.
bool CSmtpSession::CheckMessageHeader(bool, bool, std::string&, std::string&) {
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
