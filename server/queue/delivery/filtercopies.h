// The copies a matched filter rule (system or user) asks for.
#pragma once

#include <filesystem>
#include <string>

#include "server/queue/delivery/storedmail.h"
#include "server/queue/store/deliverycommit.h"

// Copies of a matched message to the ";"-separated addresses; false when
// none was delivered. A copy never goes to an address the message already
// passed (its Delivered-To lines), and mail from the null sender stays so.
// Copies stored in personal mailboxes are added to stored.
bool DeliverFilterCopies(const DeliveryContext& context, const std::string& deliverTo,
                         const std::string& bounceAddress, const std::string& sender,
                         const std::filesystem::path& header, const std::filesystem::path& body,
                         StoredMails& stored);
