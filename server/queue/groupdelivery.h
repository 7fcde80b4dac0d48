// Mail groups and public mailboxes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "server/queue/deliverycommit.h"

// 0 done (the members' copies are queued as one message of their own),
// 1 the sender may not post, -1 the group or the queue cannot be used now.
int DeliverToGroup(const DeliveryContext& context, const std::string& sender, const std::string& group,
                   const std::filesystem::path& headerCopy, const std::filesystem::path& msg,
                   std::string& info);
bool GetGroupPostRules(const std::string& group, std::string& members, int& right, std::string& posters);
bool GetPublicMailboxLimits(const std::string& folder, int64_t& sizeLimit, int64_t& countLimit,
                            std::string& list);
bool IsAddressInWriteList(const std::string& address, const std::string& list);
