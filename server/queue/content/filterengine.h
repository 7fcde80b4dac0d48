// The filter rule engine: system rules on every queued message, user rules
// in local delivery.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/accounts/userinfo.h"
#include "server/queue/store/deliverycommit.h"
#include "common/systemconfig.h"

enum FilterLevel { FilterLevelSystem = 0, FilterLevelUser = 1 };
// What a matched rule does with the message. Rules keep it as a number:
// 0 discard, 1 bounce, anything else deliver.
enum class FilterAction { Discard, Bounce, Deliver };

// Values of Received, From, To, Cc and Subject as one evaluation prepared them.
struct FilterHeaderValues {
    std::map<std::string, std::string> values;
    std::map<std::string, bool> present;
};

// The first matching rule's name, action and mailfolder, and its copy
// addresses when it asks for copies. mailFolder is written only on a match.
bool MatchFilterRules(const std::filesystem::path& header, const std::filesystem::path& body, uint64_t size,
                      const std::vector<FilterRule>& rules, int level, std::string& ruleName,
                      FilterAction& action, std::string& deliverTo, std::string& mailFolder);

// Nothing when no rule matched, else the rule's action after its notice
// joined the context; copyTo is then the rule's copy addresses, for the
// caller to deliver once the message's content checks let it go. The notice
// of a bounce quotes the header as a virus warning does (the message is not
// scanned yet).
std::optional<FilterAction> ApplySystemFilters(const DeliveryContext& notices,
                                               const std::vector<FilterRule>& rules,
                                               const AntiVirusSettings& antiVirus, const std::string& sender,
                                               const std::filesystem::path& header,
                                               const std::filesystem::path& body, uint64_t size,
                                               std::string& copyTo);

bool MatchFilterCondition(const std::string& type, const std::string& contents, bool present,
                          std::string value);
bool MatchCombinationRule(const std::string& filtercontent, const FilterHeaderValues& header,
                          const std::string& headerText, const std::string& contentText);
