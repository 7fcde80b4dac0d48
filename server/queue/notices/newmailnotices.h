// What follows a message stored in a personal mailbox: the owner's
// auto-reply to the sender and the SMS notice to the owner. Delivery reports
// what it stored; the caller that owns the delivery's context sends these.
#pragma once

#include <filesystem>
#include <string>

#include "server/queue/delivery/storedmail.h"
#include "server/queue/store/deliverycommit.h"

// Each as the account asks for it; a failure is logged, never returned: the
// message stays delivered.
void SendNewMailNotices(const DeliveryContext& context, const StoredMails& stored);

// DeliverToRecipient, then the notices for what it stored.
DeliveryResult DeliverAndNotify(const DeliveryContext& context, const std::string& sender,
                                const std::string& recipient, const std::filesystem::path& header,
                                const std::filesystem::path& msg, std::string& reason);
