#include "server/queue/delivery/remoterouter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <mutex>

#include "common/configfile.h"
#include "common/strutil.h"
#include "server/dns/dnslookup.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/settingssnapshot.h"
#include "server/queue/delivery/hostlimit.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/delivery/smtpclient.h"

namespace {

// Exchanger addresses of recently delivered domains, kept in memory only.
struct MxCacheEntry {
    std::string domain;
    std::vector<std::string> hosts;
    std::time_t expires = 0;
};
std::mutex g_mxLock;
std::vector<MxCacheEntry> g_mxCache;

// Header and body as sent: "" when both files are empty or missing.
std::string ReadMessage(const RemoteDeliveryConfig& config, const std::string& headerFile,
                        const std::string& msgFile, bool addSender, const std::string& sender) {
    std::string header = ReadFileText(headerFile);
    std::string body = ReadFileText(msgFile);
    if (header.empty() && body.empty())
        return {};
    if (addSender && !sender.empty())
        header = AddSenderLine(header, sender);
    if (config.replaceHeader)
        header = config.replaceHeader(header);
    return header + body;
}

std::string Reason(const std::string& recipient, const std::string& text) {
    return "<" + recipient + ">, " + text;
}

bool LookupMxCache(const std::string& domain, std::vector<std::string>& hosts) {
    std::lock_guard lock(g_mxLock);
    std::time_t now = std::time(nullptr);
    for (const auto& entry : g_mxCache)
        if (EqualsNoCase(entry.domain, domain) && now < entry.expires) {
            hosts = entry.hosts;
            return true;
        }
    return false;
}

// Records honour their TTL, capped by the configured days; expired entries
// make room, and the cache never grows beyond its configured length.
void StoreMxCache(const std::string& domain, const std::vector<std::string>& hosts, uint32_t ttl,
                  const DnsSettings& dns) {
    int64_t lifetime = std::min<int64_t>(ttl, int64_t{dns.dnscachetime} * 86400);
    if (lifetime <= 0 || dns.dnscachelen <= 0)
        return;
    std::lock_guard lock(g_mxLock);
    std::time_t now = std::time(nullptr);
    std::erase_if(g_mxCache,
                  [&](const MxCacheEntry& e) { return now >= e.expires || EqualsNoCase(e.domain, domain); });
    if (g_mxCache.size() >= static_cast<size_t>(dns.dnscachelen))
        return;
    g_mxCache.push_back({domain.substr(0, 64), hosts, now + static_cast<std::time_t>(lifetime)});
}

// The settings a session is opened with: only a session opened the same
// way may carry another message.
std::string SessionOf(const SmtpClientSettings& settings, bool startTls) {
    std::string key = std::to_string(startTls) + std::to_string(settings.useTls) +
                      std::to_string(settings.authenticate) + settings.heloName;
    if (settings.authenticate)
        key += '\n' + settings.user + '\n' + settings.password;
    return key;
}

// What one call of the router shares between its attempts.
struct Route {
    // Told of a host whose places are all taken: the recipient waits for
    // one and nothing more is tried. Without it, such a host is a deferral.
    const std::function<void(const std::string& place)>& placeBusy;
    bool waits = false;
};

// One attempt, in one of the host's connection places: a slow receiver gets
// no more parallel connections from us than configured. A session left open
// by the last message to the host carries this one; this one's is left open
// for the next. A host found dead a moment ago is not contacted: its
// deferral has the reason of that try.
DeliveryResult SendLimited(Route& route, const SmtpClientSettings& settings, bool startTls,
                           std::string& error) {
    CHostConnection place(settings.host, settings.port, SessionOf(settings, startTls));
    if (place.State() == HostPlace::Dead) {
        error = place.DeadReason();
        return DeliveryResult::Deferred;
    }
    if (place.State() == HostPlace::Busy) {
        error = "every connection to the host is in use";
        if (route.placeBusy) {
            route.placeBusy(place.Place());
            route.waits = true;
        }
        return DeliveryResult::Deferred;
    }
    CSmtpClient& client = place.Client();
    static_cast<SmtpClientSettings&>(client) = settings;
    client.keepOpen = true;
    int sent = startTls ? client.SendWithStartTls() : client.Send();
    error = client.GetErrorText();
    if (sent == 0)
        place.Delivered();
    else if (client.NoAnswer())
        place.NoAnswer(error);
    switch (sent) {
    case 0:
        return DeliveryResult::Done;
    case 1:
        return DeliveryResult::Failed;
    default:
        return DeliveryResult::Deferred;
    }
}

std::optional<DeliveryResult> DeliverByDomainHost(Route& route, const RemoteDeliveryConfig& config,
                                                  SmtpClientSettings& client, const std::string& sender,
                                                  const std::string& recipient, const std::string& headerFile,
                                                  const std::string& msgFile, std::string& reason) {
    if (config.domainHosts.empty() || recipient.find('@') == std::string::npos)
        return std::nullopt;
    std::string message = ReadMessage(config, headerFile, msgFile, false, sender);
    if (message.empty()) {
        reason = Reason(recipient, "unable to read message");
        WriteLog(QueueLog, "delivery deferral: %s, unable to read message. (#3.0.1)", recipient.c_str());
        return DeliveryResult::Deferred;
    }
    std::string domain = AddressDomain(recipient);
    std::optional<DeliveryResult> result;
    for (const auto& entry : config.domainHosts) {
        if (!EqualsNoCase(entry.domain, domain))
            continue;
        WriteLog(QueueLog, "deliver to directly server %s", entry.host.c_str());
        client.heloName = config.delivery.ehlohostname;
        client.host = entry.host;
        client.port = entry.port ? entry.port : 25;
        client.useTls = false;
        client.authenticate = entry.requireauth != 0;
        client.user = client.authenticate ? entry.username : std::string();
        client.password = client.authenticate ? entry.password : std::string();
        client.sender = entry.mailfrom.empty() ? sender : entry.mailfrom;
        client.recipients = SplitString(recipient, ";", true);
        client.message = message;
        std::string error;
        result = SendLimited(route, client, false, error);
        if (route.waits)
            return result;
        if (result == DeliveryResult::Done) {
            reason.clear();
            WriteLog(QueueLog, "delivery success");
            return DeliveryResult::Done;
        }
        reason = Reason(recipient, "directly server said: " + error);
        WriteLog(QueueLog,
                 result == DeliveryResult::Failed
                     ? "delivery failure: %s, directly server said (%s : %d) : %s. (#3.0.2)"
                     : "delivery deferral: %s, directly server said (%s : %d) : %s. (#3.0.3)",
                 recipient.c_str(), entry.host.c_str(), client.port, error.c_str());
    }
    return result;
}

DeliveryResult DeliverByRelay(Route& route, const RemoteDeliveryConfig& config, SmtpClientSettings& client,
                              const std::string& sender, const std::string& recipient,
                              const std::string& headerFile, const std::string& msgFile,
                              std::string& reason) {
    std::string message = ReadMessage(config, headerFile, msgFile, true, sender);
    if (message.empty()) {
        reason = Reason(recipient, "unable to read message");
        WriteLog(QueueLog, "delivery deferral: %s, unable to read message. (#3.1.1)", recipient.c_str());
        return DeliveryResult::Deferred;
    }
    const RelaySettings& relay = config.relay;
    int port = relay.relayserverport ? relay.relayserverport : (relay.relayusessl ? 465 : 25);
    WriteLog(QueueLog, "deliver to relay server %s", relay.relayservername.c_str());
    for (int attempt = 0; attempt <= std::max(0, relay.relayretrytimes); ++attempt) {
        client.heloName = config.delivery.ehlohostname;
        client.host = relay.relayservername;
        client.port = port;
        client.useTls = relay.relayusessl != 0;
        client.authenticate = relay.relayauthenabled != 0;
        client.user = client.authenticate ? relay.relayauthuser : std::string();
        client.password = client.authenticate ? relay.relayauthpassword : std::string();
        client.sender = relay.relaymailfrom.empty() ? sender : relay.relaymailfrom;
        client.recipients = SplitString(recipient, ";", true);
        client.message = message;
        std::string error;
        DeliveryResult result = SendLimited(route, client, false, error);
        if (route.waits)
            return result;
        if (result == DeliveryResult::Done) {
            reason.clear();
            WriteLog(QueueLog, "delivery success");
            return DeliveryResult::Done;
        }
        reason = Reason(recipient, "relay server said: " + error);
        WriteLog(QueueLog,
                 result == DeliveryResult::Failed
                     ? "delivery failure: %s, relay server said (%s : %d) : %s. (#3.0.7)"
                     : "delivery deferral: %s, relay server said (%s : %d) : %s. (#3.0.8)",
                 recipient.c_str(), relay.relayservername.c_str(), port, error.c_str());
        if (result == DeliveryResult::Failed)
            return DeliveryResult::Failed;
    }
    return DeliveryResult::Deferred;
}

DeliveryResult DeliverByMx(Route& route, const RemoteDeliveryConfig& config, SmtpClientSettings& client,
                           const std::string& sender, const std::string& recipient,
                           const std::string& headerFile, const std::string& msgFile, std::string& reason) {
    const DnsSettings& dns = config.dns;
    DnsServerList servers = dns.dnsip;
    if (dns.lookuprootdns)
        servers.insert(servers.end(), dns.rootdns.begin(), dns.rootdns.end());
    if (recipient.find('@') == std::string::npos) {
        reason = Reason(recipient, "don't find domain in this mail address");
        WriteLog(QueueLog, "delivery failure: %s, don't find domain in this mail address. (#3.1.0)",
                 recipient.c_str());
        return DeliveryResult::Failed;
    }
    std::string domain = AddressDomain(recipient);
    std::vector<std::string> hosts;
    bool cached = dns.dnscachetype && LookupMxCache(domain, hosts);
    if (!cached) {
        bool lookupFailed = false;
        uint32_t ttl = 0;
        if (IsDottedIPv4(domain)) {
            hosts.push_back(domain);
        } else if (!ResolveMx(servers, domain, hosts, &ttl)) {
            lookupFailed = true;
        } else if (hosts.empty()) {
            ttl = 0; // the A records' TTL is not known: nothing is cached
            lookupFailed = !ResolveHostA(servers, domain, hosts);
        }
        if (hosts.empty()) {
            if (servers.empty()) {
                reason = Reason(recipient, "don't find system DNS server");
                WriteLog(QueueLog, "delivery deferral: %s, don't find system DNS server", recipient.c_str());
                return DeliveryResult::Deferred;
            }
            if (lookupFailed) {
                reason = Reason(recipient, "connect DNS server failure.");
                WriteLog(QueueLog, "delivery deferral: %s, connect DNS server failure. (#3.0.5)",
                         recipient.c_str());
                return DeliveryResult::Deferred;
            }
            reason = Reason(recipient, "don't find mail exchanger and domain's ip address");
            WriteLog(QueueLog,
                     "delivery failure: %s, don't find mail exchanger and domain's ip address. (#3.0.5)",
                     recipient.c_str());
            return DeliveryResult::Failed;
        }
        if (dns.dnscachetype && !IsDottedIPv4(domain))
            StoreMxCache(domain, hosts, ttl, dns);
    }
    std::string message = ReadMessage(config, headerFile, msgFile, false, sender);
    if (message.empty()) {
        reason = Reason(recipient, "unable to read message");
        WriteLog(QueueLog, "delivery deferral: %s, unable to read message. (#3.0.6)", recipient.c_str());
        return DeliveryResult::Deferred;
    }
    DeliveryResult result = DeliveryResult::Deferred;
    for (const auto& entry : hosts) {
        std::string host = entry.substr(0, entry.find(' '));
        WriteLog(QueueLog, "deliver to remote server %s", host.c_str());
        if (IsOwnAddress(host)) {
            reason = Reason(recipient, "delivery to remote server occur error");
            WriteLog(QueueLog, "delivery deferral: %s, delivery to remote server occur error. (#3.0.9)",
                     recipient.c_str());
            result = DeliveryResult::Deferred;
            continue;
        }
        client.heloName = config.delivery.ehlohostname;
        client.host = host;
        client.port = 25;
        client.authenticate = false;
        client.user.clear();
        client.password.clear();
        client.sender = sender;
        client.recipients = SplitString(recipient, ";", true);
        client.message = message;
        std::string error;
        result = SendLimited(route, client, true, error);
        if (route.waits)
            return result;
        if (result == DeliveryResult::Done) {
            reason.clear();
            WriteLog(QueueLog, "delivery success");
            return DeliveryResult::Done;
        }
        reason = Reason(recipient, "remote server said: " + error);
        WriteLog(QueueLog,
                 result == DeliveryResult::Failed
                     ? "delivery failure: %s, remote server said (%s) : %s. (#3.0.7)"
                     : "delivery deferral: %s, remote server said (%s) : %s. (#3.0.8)",
                 recipient.c_str(), host.c_str(), error.c_str());
        if (result == DeliveryResult::Failed)
            return DeliveryResult::Failed;
    }
    return DeliveryResult::Deferred;
}

} // namespace

RemoteDeliveryConfig ReadRemoteDeliveryConfig() {
    RemoteDeliveryConfig config;
    // The queue refreshes these settings before every pass.
    SystemSettingsSnapshot snapshot = GetSystemSettings();
    config.delivery = snapshot.delivery;
    // Without a configured name the server greets with its own (the primary
    // domain), never the client's placeholder.
    if (config.delivery.ehlohostname.empty())
        config.delivery.ehlohostname = GetServerNames().ehloHostName;
    if (!snapshot.headerReplaceRules.empty())
        config.replaceHeader = [rules = snapshot.headerReplaceRules](const std::string& header) {
            std::string text = header;
            ApplyHeaderReplaceRules(text, rules, false);
            return text;
        };
    CSystemConfig system;
    system.GetRelaySettings(config.relay);
    system.GetDomainHosts(config.domainHosts);
    system.GetDnsSettings(config.dns);
    return config;
}

bool IsOwnAddress(const std::string& host) {
    if (EqualsNoCase(host.substr(0, 8), "127.0.0.") || EqualsNoCase(host, "localhost") || host == "0.0.0.0" ||
        host == "::" || host == "::1")
        return true;
    // Every address of this machine: an exchanger there would hand the
    // message straight back to us.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool own = false;
    for (ifaddrs* i = list; i && !own; i = i->ifa_next) {
        if (!i->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = "";
        if (i->ifa_addr->sa_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        else if (i->ifa_addr->sa_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text,
                        sizeof text);
        own = *text && EqualsNoCase(host, text);
    }
    ::freeifaddrs(list);
    return own;
}

void ClearMxCache() {
    std::lock_guard lock(g_mxLock);
    g_mxCache.clear();
}

std::string AddSenderLine(const std::string& header, const std::string& sender) {
    if (header.empty() || header.find("Sender:") != std::string::npos)
        return header;
    std::string line = "Sender: " + sender + "\r\n";
    std::string text = header;
    // Before the empty line that ends the header, or after its last field.
    if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0)
        return text.insert(text.size() - 2, line);
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0)
        return text.insert(text.size() - 1, line);
    if (text.back() == '\n')
        return text + line;
    if (text.find('\r') == std::string::npos)
        return line + text;
    return text + "\r\n" + line;
}

DeliveryResult RouteRemoteDelivery(const std::string& sender, const std::string& recipient,
                                   const std::string& headerFile, const std::string& msgFile,
                                   std::string& reason,
                                   const std::function<void(const std::string&)>& placeBusy) {
    return RouteRemoteDelivery(ReadRemoteDeliveryConfig(), sender, recipient, headerFile, msgFile, reason,
                               placeBusy);
}

DeliveryResult RouteRemoteDelivery(const RemoteDeliveryConfig& config, const std::string& sender,
                                   const std::string& recipient, const std::string& headerFile,
                                   const std::string& msgFile, std::string& reason,
                                   const std::function<void(const std::string&)>& placeBusy) {
    Route route{placeBusy};
    SmtpClientSettings client;
    client.timeout = config.delivery.remotetimeout ? config.delivery.remotetimeout : 300;
    // The queue records an empty reverse path as "#@[]"; on the wire it is <>.
    std::string envelope = sender == "#@[]" ? std::string() : sender;
    if (config.delivery.allowdomainhost) {
        std::optional<DeliveryResult> result =
            DeliverByDomainHost(route, config, client, envelope, recipient, headerFile, msgFile, reason);
        if (result == DeliveryResult::Done || route.waits)
            return *result;
        if (result && config.delivery.domainhostfail != 1)
            return *result;
    }
    if (config.delivery.deliverymode == 1)
        return DeliverByRelay(route, config, client, envelope, recipient, headerFile, msgFile, reason);
    if (config.delivery.enablesslclient)
        client.useTls = true;
    DeliveryResult result =
        DeliverByMx(route, config, client, envelope, recipient, headerFile, msgFile, reason);
    if (result != DeliveryResult::Done && !route.waits && config.delivery.directdeliveryfail == 1)
        result = DeliverByRelay(route, config, client, envelope, recipient, headerFile, msgFile, reason);
    return result;
}
