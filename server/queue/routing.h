// Delivery of one message to one address: the entry of every delivery.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/systemconfig.h"
#include "server/queue/deliverycommit.h"

// What became of one delivery to one address: done, refused for good, to be
// tried again later, or held.
enum class DeliveryResult { Done, Failed, Deferred, Held };

DeliveryResult DeliverToRecipient(const DeliveryContext& context, const std::string& sender,
                                  const std::string& recipient, const std::filesystem::path& header,
                                  const std::filesystem::path& msg, std::string& reason);

// Whether the header carries a Delivered-To line for the address (any case, any blanks).
bool HasDeliveredToLine(const std::string& header, const std::string& address);
// Added: the header text is in copy, starting with a Delivered-To line for
// the address; Loop: the message already carries one; Unreadable: the
// header cannot be read.
enum class DeliveredToLine { Added, Loop, Unreadable };
DeliveredToLine AddDeliveredToLine(const std::string& address, const std::filesystem::path& header,
                                   std::string& copy, std::string& reason);

bool IsLocalAddress(const std::string& text);
bool IsLocalDomainName(const std::string& text);
bool IsDomainAlias(const std::string& text);
bool IsDomainInList(const std::string& text, const std::vector<std::string>& list);
bool MatchAddressList(const std::string& address, const std::vector<std::string>& patterns);
void ApplyHeaderReplaceRules(std::string& header, const std::vector<HeaderReplaceRule>& rules, bool local);

// Hands the message to the remote delivery router; without one the
// recipient stays queued (deferred).
DeliveryResult RouteToRemoteHost(const std::string& sender, const std::string& address,
                                 const std::filesystem::path& header, const std::filesystem::path& msg,
                                 std::string& reason);
