#include "server/queue/delivery/routing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "common/accounts/domainconfig.h"
#include "common/accounts/mailgroupconfig.h"
#include "common/configfile.h"
#include "common/mailtext.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/foundation/queuestatistics.h"
#include "server/foundation/serverstate.h"
#include "server/queue/delivery/groupdelivery.h"
#include "server/queue/delivery/headercopy.h"
#include "server/queue/delivery/localdelivery.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/queuestatus.h"
#include "server/queue/store/queuetext.h"

#include "server/queue/delivery/remoterouter.h"

namespace fs = std::filesystem;

namespace {
uint64_t FileSize(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}
} // namespace

DeliveryResult RouteToRemoteHost(const DeliveryContext& context, const std::string& sender,
                                 const std::string& address, const fs::path& header, const fs::path& msg,
                                 std::string& reason) {
    if (context.claimRecordRoom && !context.claimRecordRoom()) {
        WriteLog(QueueLog, "delivery deferral: no room on the disk to record the result of a delivery to %s",
                 address.c_str());
        reason = "<" + address + ">, no room on the disk to record the delivery result, try again later";
        return DeliveryResult::Deferred;
    }
    return RouteRemoteDelivery(sender, address, header.string(), msg.string(), reason, context.placeBusy);
}

void ApplyHeaderReplaceRules(std::string& header, const std::vector<HeaderReplaceRule>& rules, bool local) {
    for (const auto& rule : rules) {
        if ((local ? rule.forlocal : rule.forremote) == 0)
            continue;
        for (const auto& pattern : rule.targets)
            if (!pattern.empty())
                header = ReplaceAll(header, pattern, rule.replacement);
    }
}

namespace {
DeliveredToLine AddDeliveredToLine(const std::string& address, const fs::path& header, std::string& copy,
                                   std::string& reason) {
    std::string text = ReadFileText(header);
    if (text.empty()) {
        WriteLog(QueueLog, "unable to read message file, file: %s", header.c_str());
        reason = "<" + address + ">, unable to read message file";
        return DeliveredToLine::Unreadable;
    }
    if (HasDeliveredToLine(text, address)) {
        reason = "<" + address + ">, This message is looping: it already has my Delivered-To line";
        WriteLog(QueueLog, "%s, This message is looping: it already has my Delivered-To line",
                 address.c_str());
        ChangeQueueStatistics([](QueueStatistics& q, DeliveryStatistics&) { ++q.loopmailtotal; });
        return DeliveredToLine::Loop;
    }
    copy = "Delivered-To: " + address + "\r\n" + text;
    return DeliveredToLine::Added;
}
} // namespace

DeliveryResult DeliverToRecipient(const DeliveryContext& context, const std::string& sender,
                                  const std::string& recipient, const fs::path& header, const fs::path& msg,
                                  std::string& reason, StoredMails& stored) {
    if (recipient.empty() || recipient == NullSender) {
        WriteLog(QueueLog, "rcpt to is invaild, discard it.");
        reason = "rcpt to is invaild, discard it.";
        return DeliveryResult::Failed;
    }
    std::string primary = GetPrimaryDomain();
    std::string domain, address;
    auto at = recipient.find('@');
    if (at != std::string::npos) {
        domain = recipient.substr(at + 1);
        address = recipient;
    } else {
        domain = primary;
        address = primary.empty() ? recipient : recipient + "@" + primary;
    }
    bool local = domain.empty() || IsLocalAddress(domain);
    uint64_t size = FileSize(header) + FileSize(msg);
    if (local) {
        std::string copyText;
        DeliveredToLine added = AddDeliveredToLine(address, header, copyText, reason);
        if (added == DeliveredToLine::Loop)
            return DeliveryResult::Failed;
        if (added == DeliveredToLine::Unreadable)
            // A disk problem is not the message's fault: try again later.
            return DeliveryResult::Deferred;
        WriteLog(QueueLog, "starting delivery: to local %s", address.c_str());
        ChangeQueueStatistics([&](QueueStatistics&, DeliveryStatistics& d) {
            ++d.deliverytotal;
            ++d.deliverylocaltotal;
            d.deliverybytes += static_cast<double>(size);
            d.deliverylocalbytes += static_cast<double>(size);
        });
        if (IsDomainAlias(domain)) {
            DomainRecord real;
            CDomainConfig store;
            if (store.GetDomainByAlias(domain, real))
                address = address.substr(0, address.find('@')) + "@" + real.domain;
        }
        CHeaderCopy copy(std::move(copyText));
        DeliveryResult result;
        if (!CMailGroupConfig().GroupExistsByAddress(address))
            result = DeliverToMailbox(context, sender, address, header, copy, msg, size, reason, stored);
        else if (copy.File().empty()) {
            reason = "<" + address + ">, unable to write message file";
            result = DeliveryResult::Deferred;
        } else
            result = DeliverToGroup(context, sender, address, copy.File(), msg, reason);
        if (result != DeliveryResult::Done)
            ChangeQueueStatistics([](QueueStatistics&, DeliveryStatistics& d) {
                ++d.deliverylocalfailure;
                ++d.deliveryfailure;
            });
        return result;
    }
    WriteLog(QueueLog, "starting delivery: to remote %s", address.c_str());
    if (!GetServerNames().online && !context.sendNow) {
        WriteLog(QueueLog,
                 "delivery deferral: the server doesn't connect to internet, the message will stay at "
                 "queue until scheduler started.");
        reason =
            "the server doesn't connect to internet, the message will stay at queue until scheduler started";
        return DeliveryResult::Deferred;
    }
    // One that waits for a connection place was no try.
    bool waits = false;
    DeliveryContext routed = context;
    if (context.placeBusy)
        routed.placeBusy = [&](const std::string& place) {
            waits = true;
            context.placeBusy(place);
        };
    DeliveryResult result = RouteToRemoteHost(routed, sender, address, header, msg, reason);
    if (waits)
        return result;
    ChangeQueueStatistics([&](QueueStatistics&, DeliveryStatistics& d) {
        ++d.deliverytotal;
        ++d.deliveryremotetotal;
        d.deliverybytes += static_cast<double>(size);
        d.deliveryremotebytes += static_cast<double>(size);
        if (result != DeliveryResult::Done) {
            ++d.deliveryremotefailure;
            ++d.deliveryfailure;
        }
    });
    return result;
}
