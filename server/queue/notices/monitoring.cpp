#include "server/queue/notices/monitoring.h"

#include "server/foundation/logging.h"
#include "server/queue/notices/newmailnotices.h"
#include "server/queue/servermail/addresschecks.h"

namespace {
// Copies go straight to delivery, never through a first pass of their own:
// a copy is not filtered, held or monitored again.
void CopyToManagers(const DeliveryContext& context, const std::vector<std::string>& managers,
                    const char* line, const std::string& watched, const std::string& ruleName,
                    const std::string& bounceAddress, const std::filesystem::path& header,
                    const std::filesystem::path& msg, std::vector<std::string>& served) {
    for (const auto& manager : managers) {
        if (MatchAddressList(manager, served))
            continue;
        WriteLog(QueueLog, line, watched.c_str(), ruleName.c_str());
        served.push_back(manager);
        std::string scratch;
        DeliverAndNotify(context, bounceAddress, manager, header, msg, scratch);
    }
}
} // namespace

void SendMonitorCopies(const DeliveryContext& context, const std::vector<MonitorRule>& rules,
                       const std::string& bounceAddress, const std::string& sender,
                       const std::string& authUser, const std::filesystem::path& header,
                       const std::filesystem::path& msg, std::vector<std::string>& served) {
    for (const auto& rule : rules) {
        if (rule.monitored.empty())
            continue;
        std::string watched;
        if (MatchAddressList(sender, rule.monitored))
            watched = sender;
        else if (MatchAddressList(authUser, rule.monitored))
            watched = authUser;
        else
            continue;
        CopyToManagers(context, rule.sendManagers,
                       "sender '%s' has been monitored by administrator, (rule: %s)", watched, rule.name,
                       bounceAddress, header, msg, served);
    }
}

void SendRecipientMonitorCopies(const DeliveryContext& context, const std::vector<MonitorRule>& rules,
                                const std::string& bounceAddress, const std::string& recipient,
                                const std::filesystem::path& header, const std::filesystem::path& msg,
                                std::vector<std::string>& served) {
    for (const auto& rule : rules)
        if (!rule.monitored.empty() && MatchAddressList(recipient, rule.monitored))
            CopyToManagers(context, rule.receiveManagers,
                           "receiver '%s' has been monitored by administrator, (rule: %s)", recipient,
                           rule.name, bounceAddress, header, msg, served);
}
