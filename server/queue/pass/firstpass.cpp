#include "server/queue/pass/firstpass.h"

#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/foundation/settingssnapshot.h"
#include "server/queue/content/attachmentfilter.h"
#include "server/queue/content/filterengine.h"
#include "server/queue/content/tnef.h"
#include "server/queue/content/viruscheck.h"
#include "server/queue/notices/systemmail.h"
#include "server/queue/pass/queueprocess.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuestatistics.h"

namespace {
void CountFiltered() {
    ChangeQueueStatistics([](QueueStatistics& q, DeliveryStatistics& d) {
        ++q.filtermailtotal;
        ++d.filtermailtotal;
    });
}

bool WithinLimit(int32_t limitKb, uint32_t size) {
    return limitKb == 0 || static_cast<uint64_t>(size) <= static_cast<uint64_t>(limitKb) * 1024;
}
} // namespace

FirstPassMessage StartFirstPass(const QueueStatus& status, std::vector<QueueRecipient>& recipients,
                                const std::filesystem::path& header, const std::filesystem::path& msg) {
    FirstPassMessage m{status, recipients, header, msg, GetBounceAddress()};
    SystemSettingsSnapshot settings = GetSystemSettings();
    m.delivery = settings.delivery;
    m.goodRecipients = settings.smtpChecks.goodrcptto;
    m.antiVirus = settings.antiVirus;
    m.lists = GetContentCheckLists();
    return m;
}

void SystemFilterStep(FirstPassMessage& m) {
    if (m.state != FirstPassState::Continue || m.lists.filterRules.empty())
        return;
    std::optional<FilterAction> action = ApplySystemFilters(
        m.lists.filterRules, m.bounceAddress, m.status.mailfrom, m.header, m.msg, m.status.mailsize);
    if (!action)
        return;
    CountFiltered();
    if (*action == FilterAction::Deliver)
        return;
    // Discarded or bounced, but the administrator's good receivers still get it.
    if (!SelectGoodRecipients(SplitString(m.goodRecipients, ";", true), m.recipients)) {
        m.state = FirstPassState::Finished;
        return;
    }
    WriteLog(QueueLog, "deliver to the good receiver");
}

void TnefStep(FirstPassMessage& m) {
    if (m.state != FirstPassState::Continue || m.delivery.tnef2mime == 0 || !IsTnefMessage(m.header))
        return;
    CDeliveryCommit rewrite;
    DeliveryContext context;
    if (m.publishRewrite)
        context.commit = &rewrite;
    if (ConvertTnefMessage(context, m.header, m.msg))
        WriteLog(QueueLog, "the message is MS-TNEF message, it is success convert to MIME.");
    else
        WriteLog(QueueLog, "the message is MS-TNEF message, it is failure convert to MIME.");
    if (m.publishRewrite)
        m.publishRewrite(rewrite);
}

void AttachmentFilterStep(FirstPassMessage& m) {
    if (m.state != FirstPassState::Continue || m.antiVirus.attachfilter != 1 ||
        !WithinLimit(m.antiVirus.filtermaxsize, m.status.mailsize))
        return;
    if (ApplyAttachmentFilter(m.lists.attachmentFilters, m.antiVirus, m.bounceAddress, m.status.mailfrom,
                              m.recipients, m.header, m.msg)) {
        CountFiltered();
        m.state = FirstPassState::Finished;
    }
}

void VirusCheckStep(FirstPassMessage& m) {
    // The server's own notices hold no content of others, only its text and
    // quoted header lines: held by a failing scanner, the notice of a
    // message returned unscanned would never reach its sender.
    if (m.state != FirstPassState::Continue || m.antiVirus.active != 1 || IsServerNotice(m.status))
        return;
    // The first pass runs once for a message that it does not make wait: one line each.
    if (!WithinLimit(m.antiVirus.scanmaxsize, m.status.mailsize)) {
        WriteLog(QueueLog, "the message is larger than the scan limit (%d KB): delivered unscanned.",
                 m.antiVirus.scanmaxsize);
        return;
    }
    switch (CheckMessageForVirus(m.antiVirus, m.bounceAddress, m.status.mailfrom, m.recipients, m.header,
                                 m.msg)) {
    case ScanVirus:
        CountFiltered();
        m.state = FirstPassState::Finished;
        break;
    case ScanFailed:
        m.state = FirstPassState::Waiting;
        break;
    default:
        break;
    }
}

void RunFirstPassSteps(FirstPassMessage& m) {
    for (FirstPassStep step : FirstPassTable)
        step(m);
}
