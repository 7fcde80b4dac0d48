// Monitoring copies: mail sent or received by a monitored address is copied,
// unchanged, to the rule's managers, with the bounce address as sender.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server/queue/notices/monitorconfig.h"
#include "server/queue/store/deliverycommit.h"

// served: the addresses that already get the message (its sender and
// recipients first); each manager sent a copy is added, so that nobody gets
// two copies and a copy is never monitored again. The copies join context.
void SendMonitorCopies(const DeliveryContext& context, const std::vector<MonitorRule>& rules,
                       const std::string& bounceAddress, const std::string& sender,
                       const std::string& authUser, const std::filesystem::path& header,
                       const std::filesystem::path& msg, std::vector<std::string>& served);
// The same for mail received by one local recipient.
void SendRecipientMonitorCopies(const DeliveryContext& context, const std::vector<MonitorRule>& rules,
                                const std::string& bounceAddress, const std::string& recipient,
                                const std::filesystem::path& header, const std::filesystem::path& msg,
                                std::vector<std::string>& served);
