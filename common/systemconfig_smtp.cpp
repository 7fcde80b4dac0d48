// Readers of the SMTP sections of system.cfg.

#include "common/systemconfig.h"

#include "common/charconv.h"
#include "common/configkeys.h"
#include "common/digests.h"
#include "common/strutil.h"

namespace {

// Host-name labels that outgoing servers of large mail providers use in their HELO.
constexpr const char* kDefaultGoodEhlo =
    "mail;smtp;mx*.;mta*.;outbound;google.com;outlook.com;yahoo.com;qq.com";

int32_t PortOr25(int32_t port) {
    return port == 0 ? 25 : port;
}

} // namespace

bool CSystemConfig::GetSmtpOptions(SmtpOptionSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (!FindConfigPath(m_doc, {"smtpoption", "option"}))
        return true;
    CConfigKeys()
        .Int("maxrcpttocount", out.maxrcpttocount)
        .Int("maxhops", out.maxhops)
        .Int("maxresetcount", out.maxresetcount)
        .Int("sendauth", out.sendauth)
        .Int("sendersameauthuser", out.sendersameauthuser)
        .Int("localsendauth", out.localsendauth)
        .Int("sslstart", out.sslstart)
        .Int("maxmessagesize", out.maxmessagesize)
        .Int("maxmessagesizeincoming", out.maxmessagesizeincoming)
        .Int("maxmessagesizeoutcoming", out.maxmessagesizeoutcoming)
        .Int("vrfyexpn", out.vrfyexpn)
        .Text("relayclient", out.relayclient)
        .Text("rcpthost", out.rcpthost)
        .ReadChildren(m_doc);
    return true;
}

bool CSystemConfig::GetSmtpChecks(SmtpCheckSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"smtpoption"})) {
        if (FindConfigPath(m_doc, {"smtpoption", "option"})) {
            CConfigKeys()
                .Text("badmailfrom", out.badmailfrom)
                .Text("badrcptto", out.badrcptto)
                .Text("goodmailfrom", out.goodmailfrom)
                .Text("goodrcptto", out.goodrcptto)
                .Text("nofilterclient", out.nofilterclient)
                .Int("mailfromempty", out.mailfromempty)
                .Int("checkfromdomain", out.checkfromdomain)
                .Int("checkaddress", out.checkaddress)
                .Int("dnscheck", out.dnscheck)
                .Int("checkrcptto", out.checkrcptto)
                .Int("checkehlo", out.checkehlo)
                .Int("ehlomatchtype", out.ehlomatchtype)
                .Int("rejectehlo", out.rejectehlo)
                .Text("badehlo", out.badehlo)
                .Text("goodehlo", out.goodehlo)
                .Int("spfcheck", out.spfcheck)
                .Int("checkfromfield", out.checkfromfield)
                .Int("checktofield", out.checktofield)
                .Int("trapcheck", out.trapcheck)
                .Text("trapmailbox", out.trapmailbox)
                .ReadChildren(m_doc);
            if (out.goodehlo.empty() || out.goodehlo.find(";out;") != std::string::npos)
                out.goodehlo = kDefaultGoodEhlo;
        }
    }
    if (FindConfigPath(m_doc, {"advanced", "rblsetup"}))
        CConfigKeys().Int("rbltype", out.rbltype).Text("rbldomain", out.rbldomain).ReadChildren(m_doc);
    if (FindConfigPath(m_doc, {"advanced", "rwlsetup"}))
        CConfigKeys().Int("rwltype", out.rwltype).Text("rwldomain", out.rwldomain).ReadChildren(m_doc);
    return true;
}

bool CSystemConfig::GetDeliverySettings(DeliverySettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"smtpoption", "option"})) {
        CConfigKeys()
            .Text("bouncemailaddress", out.bouncemailaddress, 129)
            .Text("ehlohostname", out.ehlohostname, 65)
            .Int("tnef2mime", out.tnef2mime)
            .IntOr("retryinterval", out.retryinterval, 1800)
            .IntOr("queuekeeptime", out.queuekeeptime, 86400)
            .IntOr("mailsignkeeptime", out.mailsignkeeptime, 432000)
            .IntOr("remotetimeout", out.remotetimeout, 300)
            .ReadChildren(m_doc);
    }
    if (FindConfigPath(m_doc, {"smtpoption", "delivery"})) {
        CConfigKeys()
            .Int("deliverymode", out.deliverymode)
            .Int("directdeliveryfail", out.directdeliveryfail)
            .Int("allowdomainhost", out.allowdomainhost)
            .Int("domainhostfail", out.domainhostfail)
            .Int("enablesslclient", out.enablesslclient)
            .ReadChildren(m_doc);
    }
    return true;
}

bool CSystemConfig::GetDomainHosts(std::vector<DomainHostEntry>& out) {
    out.clear();
    if (!HasDatabase(m_doc))
        return false;
    // Older form: "domain:host[:port]" items.
    if (FindConfigPath(m_doc, {"smtpoption", "option"})) {
        CConfigKeys()
            .Custom("domainhost",
                    [&out](const std::string& value) {
                        for (const auto& item : SplitString(value, ";", true)) {
                            auto parts = SplitString(item, ":");
                            if (parts.size() < 2)
                                continue;
                            DomainHostEntry entry;
                            entry.domain = CutToWidth(parts[0], 65);
                            entry.host = CutToWidth(parts[1], 129);
                            entry.port = PortOr25(parts.size() > 2 ? ConfigAtoi(parts[2]) : 0);
                            out.push_back(std::move(entry));
                        }
                    })
            .ReadChildren(m_doc);
    }
    // Newer form: "domain:host:port:auth:user:password:mailfrom", every field in its place.
    if (FindConfigPath(m_doc, {"smtpoption", "domaindelivery"})) {
        CConfigKeys()
            .Custom("domainhost",
                    [&out](const std::string& value) {
                        for (const auto& item : SplitString(value, ";", true)) {
                            auto parts = SplitString(item, ":");
                            if (parts.size() < 2)
                                continue;
                            DomainHostEntry entry;
                            entry.domain = CutToWidth(parts[0], 65);
                            entry.host = CutToWidth(parts[1], 129);
                            entry.port = 25;
                            if (parts.size() >= 3)
                                entry.port = PortOr25(ConfigAtoi(parts[2]));
                            if (parts.size() >= 6) {
                                entry.requireauth = ConfigAtoi(parts[3]);
                                entry.username = CutToWidth(parts[4], 129);
                                entry.password = CutToWidth(DecodeBase64Value(parts[5]), 65);
                            }
                            if (parts.size() >= 7)
                                entry.mailfrom = CutToWidth(parts[6], 129);
                            out.push_back(std::move(entry));
                        }
                    })
            .ReadChildren(m_doc);
    }
    return true;
}

bool CSystemConfig::GetHeaderReplaceRules(std::vector<HeaderReplaceRule>& out) {
    out.clear();
    if (!HasDatabase(m_doc))
        return false;
    CConfigKeys keys;
    keys.Custom("replaceitem", [&out](const std::string& value) {
        auto parts = SplitString(Utf8ToAnsi(value), ":");
        if (parts.size() != 4)
            return;
        HeaderReplaceRule rule;
        rule.replacement = parts[0];
        rule.targets = SplitString(parts[1], ";", true);
        rule.forlocal = ConfigAtoi(parts[2]);
        rule.forremote = ConfigAtoi(parts[3]);
        out.push_back(std::move(rule));
    });
    if (FindConfigPath(m_doc, {"smtpoption", "option"}))
        keys.ReadChildren(m_doc);
    if (FindConfigPath(m_doc, {"smtpoption", "headerreplace"}))
        keys.ReadChildren(m_doc);
    return true;
}

bool CSystemConfig::GetRelaySettings(RelaySettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (!FindConfigPath(m_doc, {"smtpoption"}))
        return true;
    if (FindConfigPath(m_doc, {"smtpoption", "relay"})) {
        CConfigKeys()
            .Text("relayservername", out.relayservername, 129)
            .Int("relayserverport", out.relayserverport)
            .Int("relayusessl", out.relayusessl)
            .Int("relayretrytimes", out.relayretrytimes)
            .Int("relayauthenabled", out.relayauthenabled)
            .Text("relayauthuser", out.relayauthuser, 129)
            .Text("relayauthpassword", out.relayauthpassword, 65, CConfigKeys::Base64)
            .Text("relaymailfrom", out.relaymailfrom, 129)
            .ReadChildren(m_doc);
    }
    if (out.relayserverport == 0)
        out.relayserverport = out.relayusessl != 0 ? 465 : 25;
    return true;
}
