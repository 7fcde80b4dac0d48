// Delivery of one message to one address: the entry of every delivery.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/systemconfig.h"
#include "server/queue/deliverycommit.h"

// Delivery results.
enum DeliveryResult { DeliveryDone = 0, DeliveryFailed = 1, DeliveryDeferred = -1, DeliveryHeld = 3 };

int DeliverToRecipient(const DeliveryContext& context, const std::string& sender,
                       const std::string& recipient, const std::filesystem::path& header,
                       const std::filesystem::path& msg, std::string& reason);

// Whether the header carries a Delivered-To line for the address (any case, any blanks).
bool HasDeliveredToLine(const std::string& header, const std::string& address);
// 0 with the header text in copy, starting with a Delivered-To line for the
// address; 1 when the message already carries one (a loop); -1 when the
// header cannot be read.
int AddDeliveredToLine(const std::string& address, const std::filesystem::path& header, std::string& copy,
                       std::string& reason);

bool IsLocalAddress(const std::string& text);
bool IsLocalDomainName(const std::string& text);
bool IsDomainAlias(const std::string& text);
bool IsDomainInList(const std::string& text, const std::vector<std::string>& list);
bool MatchAddressList(const std::string& address, const std::vector<std::string>& patterns);
void ApplyHeaderReplaceRules(std::string& header, const std::vector<HeaderReplaceRule>& rules, bool local);

// Hands the message to the remote delivery router; without one the
// recipient stays queued (deferred).
int RouteToRemoteHost(const std::string& sender, const std::string& address,
                      const std::filesystem::path& header, const std::filesystem::path& msg,
                      std::string& reason);
