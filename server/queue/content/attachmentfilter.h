// The attachment filter: stops messages with too many named attachments or
// an attachment whose name or content type the administrator forbids.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/systemconfig.h"
#include "server/queue/content/antivirusconfig.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/queuestatus.h"

// True when the message is to be stopped; reason then says why.
bool CheckAttachments(const std::filesystem::path& header, const std::filesystem::path& body,
                      const std::vector<AttachmentFilter>& patterns, int maxattachnum, std::string& reason);

// The queue's step: true when the message was stopped (logged and warned).
bool ApplyAttachmentFilter(const DeliveryContext& context, const std::vector<AttachmentFilter>& patterns,
                           const AntiVirusSettings& settings, const std::string& bounceAddress,
                           const std::string& sender, const std::vector<QueueRecipient>& recipients,
                           const std::filesystem::path& header, const std::filesystem::path& body);

// The warnings of a stopped message, to the postmaster, the sender and the
// recipients as the settings ask ("filter" or "virus" notes and template).
void SendStopWarnings(const DeliveryContext& context, const AntiVirusSettings& settings,
                      const std::string& kind, const std::string& detail, const std::string& bounceAddress,
                      const std::string& sender, const std::vector<QueueRecipient>& recipients,
                      const std::filesystem::path& header);
