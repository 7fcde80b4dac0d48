// Delivery of one message to one address: the entry of every delivery.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/systemconfig.h"
#include "server/queue/delivery/storedmail.h"
#include "server/queue/servermail/addresschecks.h"
#include "server/queue/store/deliverycommit.h"

// What it stored in personal mailboxes is added to stored: the caller sends
// the new-mail notices (see SendNewMailNotices).
DeliveryResult DeliverToRecipient(const DeliveryContext& context, const std::string& sender,
                                  const std::string& recipient, const std::filesystem::path& header,
                                  const std::filesystem::path& msg, std::string& reason, StoredMails& stored);

// Added: the header text is in copy, starting with a Delivered-To line for
// the address; Loop: the message already carries one; Unreadable: the
// header cannot be read.
enum class DeliveredToLine { Added, Loop, Unreadable };

void ApplyHeaderReplaceRules(std::string& header, const std::vector<HeaderReplaceRule>& rules, bool local);

// Hands the message to the remote delivery router, once the context's
// claim for the record of the result (when it asks for one) holds.
DeliveryResult RouteToRemoteHost(const DeliveryContext& context, const std::string& sender,
                                 const std::string& address, const std::filesystem::path& header,
                                 const std::filesystem::path& msg, std::string& reason);
