// Hands the SMTP settings to the SMTP classes.
#include "common/configkeys.h"
#include "common/serviceconfig.h"
#include "common/systemconfig.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/outside/outsideconfig.h"
#include "server/smtp/smtpsession.h"

namespace {

// Whether system.cfg names sendauth at all.
bool HasSendAuth(CSystemConfig& config) {
    CXmlDoc& doc = *config.GetDoc();
    return FindConfigPath(doc, {"smtpoption", "option"}) && doc.FindChildElem("sendauth");
}

} // namespace

bool ApplySmtpSettings() {
    ServerNames names = GetServerNames();
    std::string domains;
    for (const auto* list : {&names.localDomainNames, &names.domainAliasNames})
        for (const std::string& name : *list)
            domains += (domains.empty() ? "" : ";") + name;

    CSystemConfig config;
    SmtpOptionSettings options;
    SmtpCheckSettings checks;
    DnsSettings dns;
    if (!config.GetSmtpOptions(options) || !config.GetSmtpChecks(checks) || !config.GetDnsSettings(dns))
        return false;
    // Without the setting, relaying needs a login: an absent key never opens the relay.
    if (!HasSendAuth(config))
        options.sendauth = 1;
    else if (options.sendauth == 0)
        WriteLog(SmtpLog, "%s",
                 "Warning: sendauth is 0, the server relays mail for clients that did not log in");

    CServiceConfig services;
    for (const char* record : {"smtp", "smtpssl"}) {
        ServiceSettings service;
        if (services.GetService(record, service) && !service.bindip.empty() && service.bindip != "0.0.0.0")
            options.rcpthost += (options.rcpthost.empty() ? "" : ";") + service.bindip;
    }

    std::string queueFolder = names.queueFolder.string().substr(0, 128);
    CSmtpSession::EnableNtlmAuth(names.ntAuthDomainsInUse ? 1 : 0);
    CSmtpSession::SetCertificateFiles(names.serverCertificateFile.string(), names.serverKeyFile.string());
    CSmtpSession::SetQueuePath(queueFolder);
    CSmtpSession::SetLocalDomains(domains);
    CSmtpSession::SetOptions(options.maxmessagesize, options.maxmessagesizeincoming,
                             options.maxmessagesizeoutcoming, options.maxrcpttocount, options.maxresetcount,
                             options.maxhops, options.sendauth, options.sendersameauthuser,
                             options.localsendauth, options.sslstart, options.vrfyexpn, options.relayclient,
                             options.rcpthost);
    CSmtpSession::SetCheckOptions(
        checks.nofilterclient, checks.badmailfrom, checks.badrcptto, checks.goodmailfrom, checks.goodrcptto,
        checks.mailfromempty, checks.checkaddress, checks.dnscheck, checks.checkrcptto, checks.checkehlo,
        checks.ehlomatchtype, checks.checkfromdomain, checks.rejectehlo, checks.badehlo, checks.goodehlo,
        checks.spfcheck, checks.trapcheck, checks.trapmailbox, checks.checkfromfield, checks.checktofield,
        checks.rbltype, checks.rbldomain, checks.rwltype, checks.rwldomain);
    CSmtpSession::SetDnsServers(dns.dnsip);

    // The spam checker trusts the addresses the server itself trusts.
    std::string trusted = options.rcpthost;
    if (!trusted.empty())
        trusted += ";";
    trusted += checks.nofilterclient;
    WriteSpamRulesConf(checks.goodmailfrom, trusted);
    return true;
}
