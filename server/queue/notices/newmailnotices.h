// What follows a message stored in a personal mailbox: the owner's
// auto-reply to the sender and the SMS notice to the owner.
#pragma once

#include <filesystem>
#include <string>

#include "common/accounts/userauthconfig.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/delivery/headercopy.h"

// Each as the account asks for it; a failure is logged, never returned: the
// message stays delivered.
void SendNewMailNotices(const DeliveryContext& context, const UserRecord& user, const std::string& sender,
                        const std::string& recipient, CHeaderCopy& headerCopy,
                        const std::filesystem::path& home);
