// Delivery into a local mailbox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "server/queue/delivery/storedmail.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/delivery/headercopy.h"

DeliveryResult DeliverToMailbox(const DeliveryContext& context, const std::string& sender,
                                const std::string& recipient, const std::filesystem::path& header,
                                CHeaderCopy& headerCopy, const std::filesystem::path& msg, uint64_t size,
                                std::string& info, StoredMails& stored);
// A forwarded copy, queued as a message of its own with the forwarding
// mailbox as its sender (the null sender stays null); false when the copy
// already went through the target (a loop) or cannot be queued.
bool ForwardToAddress(const DeliveryContext& context, const std::string& sender, const std::string& recipient,
                      const std::string& forwardAddress, CHeaderCopy& headerCopy,
                      const std::filesystem::path& msg, std::string& info);
