// Delivery of one queued message to one recipient outside our domains:
// per-domain hosts, the relay server, or the domain's mail exchangers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/systemconfig.h"
#include "server/queue/delivery/routing.h"

// The settings one delivery works on, copied at its start.
struct RemoteDeliveryConfig {
    DeliverySettings delivery;
    RelaySettings relay;
    std::vector<DomainHostEntry> domainHosts;
    DnsSettings dns;
    // The outgoing header replacement rules; none when empty.
    std::function<std::string(const std::string& header)> replaceHeader;
};

// The settings of the queue's last refresh.
RemoteDeliveryConfig ReadRemoteDeliveryConfig();

// reason is emptied on success, otherwise "<" + recipient + ">, " + the
// reason. placeBusy, when given, is told of a host whose connection places
// are all taken (the place to wait for): the recipient is then not tried
// (a deferral without a log line); without it such a host counts as a
// temporary failure.
DeliveryResult RouteRemoteDelivery(const std::string& sender, const std::string& recipient,
                                   const std::string& headerFile, const std::string& msgFile,
                                   std::string& reason,
                                   const std::function<void(const std::string&)>& placeBusy = {});
DeliveryResult RouteRemoteDelivery(const RemoteDeliveryConfig& config, const std::string& sender,
                                   const std::string& recipient, const std::string& headerFile,
                                   const std::string& msgFile, std::string& reason,
                                   const std::function<void(const std::string&)>& placeBusy = {});

// Adds "Sender: <sender>" as the last field unless the header has one.
std::string AddSenderLine(const std::string& header, const std::string& sender);

// Whether an exchanger's address is this machine's own (loopback, the
// wildcard or an address of one of its interfaces): never contacted.
bool IsOwnAddress(const std::string& host);

// Empties the process-wide MX address cache.
void ClearMxCache();
