// Mail groups and public mailboxes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "server/queue/delivery/routing.h"
#include "server/queue/store/deliverycommit.h"

// Done (the members' copies are queued as one message of their own),
// Failed when the sender may not post, Deferred when the group or the queue
// cannot be used now.
DeliveryResult DeliverToGroup(const DeliveryContext& context, const std::string& sender,
                              const std::string& group, const std::filesystem::path& headerCopy,
                              const std::filesystem::path& msg, std::string& info);
bool GetPublicMailboxLimits(const std::string& folder, int64_t& sizeLimit, int64_t& countLimit,
                            std::string& list);
bool IsAddressInWriteList(const std::string& address, const std::string& list);
