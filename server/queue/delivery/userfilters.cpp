#include "server/queue/delivery/userfilters.h"

#include "common/accounts/userinfo.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/queue/content/filterengine.h"
#include "server/queue/delivery/filtercopies.h"
#include "server/queue/servermail/systemmail.h"
#include "server/queue/store/queuestatus.h"

namespace fs = std::filesystem;

std::string FilterTargetFolder(const std::string& folder) {
    std::string plain = ReplaceChar(folder, '\\', '/');
    if (plain.empty())
        return {};
    for (const std::string& piece : SplitString(plain, "/"))
        if (!IsSafeName(piece))
            return {};
    return plain;
}

std::optional<DeliveryResult> ApplyUserFilters(const DeliveryContext& context, const std::string& sender,
                                               const fs::path& home, CHeaderCopy& copy, const fs::path& msg,
                                               uint64_t size, std::string& targetFolder,
                                               StoredMails& stored) {
    std::vector<FilterRule> rules;
    CUserInfoFile(home).GetFilterRules(rules);
    std::string ruleName, deliverTo, folder;
    FilterAction action = FilterAction::Discard;
    if (rules.empty() || copy.File().empty() ||
        !MatchFilterRules(copy.File(), msg, size, rules, FilterLevelUser, ruleName, action, deliverTo,
                          folder))
        return std::nullopt;
    const fs::path& headerCopy = copy.File();
    WriteLog(QueueLog, "the message matches up to the filter rule(name: %s)", ruleName.c_str());
    if (!deliverTo.empty() &&
        !DeliverFilterCopies(context, deliverTo, GetBounceAddress(), sender, headerCopy, msg, stored))
        WriteLog(QueueLog, "it's failure that the message delivers to %s", deliverTo.c_str());
    if (!folder.empty()) {
        std::string safe = FilterTargetFolder(folder);
        if (safe.empty())
            WriteLog(QueueLog, "the filter rule(name: %s) names no usable folder, INBOX is used",
                     ruleName.c_str());
        targetFolder = safe.empty() ? "INBOX" : safe;
    } else {
        targetFolder = "INBOX";
    }
    switch (action) {
    case FilterAction::Discard:
        WriteLog(QueueLog, "delivery failure: dicards it");
        return DeliveryResult::Done;
    case FilterAction::Bounce:
        // The null sender is never answered.
        if (sender != NullSender && !sender.empty())
            SendWarningMail(
                sender, "",
                "delivery failure: the message matches up to the filter rule(level: user, name: " + ruleName +
                    ").",
                headerCopy.string(), "filter", context);
        WriteLog(QueueLog, "delivery failure: bounces it");
        return DeliveryResult::Done;
    case FilterAction::Deliver:
        WriteLog(QueueLog, "store the message to folder: %s", targetFolder.c_str());
        return std::nullopt;
    default:
        return std::nullopt;
    }
}
