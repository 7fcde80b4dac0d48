#include "server/queue/pass/firstpass.h"

#include <algorithm>
#include <ctime>

#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/foundation/queuestatistics.h"
#include "server/foundation/settingssnapshot.h"
#include "server/queue/content/attachmentfilter.h"
#include "server/queue/content/filterengine.h"
#include "server/queue/content/tnef.h"
#include "server/queue/content/viruscheck.h"
#include "server/queue/delivery/filtercopies.h"
#include "server/queue/notices/newmailnotices.h"
#include "server/queue/pass/queueprocess.h"
#include "server/queue/pass/queuesettings.h"
#include "server/queue/servermail/systemmail.h"
#include "server/queue/store/queuefiles.h"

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
    m.readHeader = header;
    m.readMsg = msg;
    SystemSettingsSnapshot settings = GetSystemSettings();
    m.delivery = settings.delivery;
    m.goodRecipients = settings.smtpChecks.goodrcptto;
    m.antiVirus = settings.antiVirus;
    m.lists = GetContentCheckLists();
    return m;
}

namespace {
// A content check runs while the message goes on, and for the copies a
// filter rule made of a message it ends.
bool Checking(const FirstPassMessage& m) {
    return m.state == FirstPassState::Continue && (!m.filterEnded || !m.filterCopies.empty());
}

// A content check stopped the message: its copies never go out.
void Stop(FirstPassMessage& m) {
    CountFiltered();
    m.state = FirstPassState::Finished;
    m.copies.Discard();
}
} // namespace

void SystemFilterStep(FirstPassMessage& m) {
    if (m.state != FirstPassState::Continue || m.lists.filterRules.empty())
        return;
    std::optional<FilterAction> action =
        ApplySystemFilters({&m.notices}, m.lists.filterRules, m.antiVirus, m.status.mailfrom, m.header, m.msg,
                           m.status.mailsize, m.filterCopies);
    if (!action)
        return;
    CountFiltered();
    if (*action == FilterAction::Deliver)
        return;
    // Discarded or bounced, but the administrator's good receivers still get it.
    if (!SelectGoodRecipients(SplitString(m.goodRecipients, ";", true), m.recipients)) {
        m.filterEnded = true;
        return;
    }
    WriteLog(QueueLog, "deliver to the good receiver");
}

void TnefStep(FirstPassMessage& m) {
    if (m.state != FirstPassState::Continue || m.filterEnded || m.delivery.tnef2mime == 0 ||
        !IsTnefMessage(m.header))
        return;
    size_t before = m.copies.Replacements().size();
    if (ConvertTnefMessage({&m.copies}, m.header, m.msg))
        WriteLog(QueueLog, "the message is MS-TNEF message, it is success convert to MIME.");
    else
        WriteLog(QueueLog, "the message is MS-TNEF message, it is failure convert to MIME.");
    if (m.copies.Replacements().size() > before) {
        m.readHeader = TemporaryNameFor(m.header);
        m.readMsg = TemporaryNameFor(m.msg);
    }
}

void AttachmentFilterStep(FirstPassMessage& m) {
    if (!Checking(m) || m.antiVirus.attachfilter != 1 ||
        !WithinLimit(m.antiVirus.filtermaxsize, m.status.mailsize))
        return;
    if (ApplyAttachmentFilter({&m.notices}, m.lists.attachmentFilters, m.antiVirus, m.bounceAddress,
                              m.status.mailfrom, m.recipients, m.readHeader, m.readMsg))
        Stop(m);
}

void VirusCheckStep(FirstPassMessage& m) {
    // The server's own notices hold no content of others, only its text and
    // quoted header lines: held by a failing scanner, the notice of a
    // message returned unscanned would never reach its sender.
    if (!Checking(m) || IsServerNotice(m.status))
        return;
    if (m.antiVirus.active != 1) {
        NoteUnscannedDelivery(m.status);
        return;
    }
    // The first pass runs once for a message that it does not make wait: one line each.
    if (!WithinLimit(m.antiVirus.scanmaxsize, m.status.mailsize)) {
        WriteLog(QueueLog, "the message is larger than the scan limit (%d KB): delivered unscanned.",
                 m.antiVirus.scanmaxsize);
        return;
    }
    // A message that waits for its scan is returned at the end of its keep
    // time: its later scans end by then, and none starts after it.
    const bool held = std::any_of(m.recipients.begin(), m.recipients.end(),
                                  [](const QueueRecipient& r) { return r.info == HeldForScanInfo; });
    const std::time_t keepEnd = static_cast<std::time_t>(m.status.createtime) + QueueKeepTime(m.delivery);
    if (held && std::time(nullptr) >= keepEnd) {
        WriteLog(QueueLog, "the message is still unscanned at the end of its keep time.");
        m.state = FirstPassState::Waiting;
        return;
    }
    switch (CheckMessageForVirus({&m.notices}, m.antiVirus, m.bounceAddress, m.status.queueid,
                                 m.status.mailfrom, m.recipients, m.readHeader, m.readMsg,
                                 held ? keepEnd : 0)) {
    case ScanVirus:
        Stop(m);
        break;
    case ScanFailed:
        m.state = FirstPassState::Waiting;
        // Recorded with the wait: what the queue list shows, and how the
        // switch-off warning counts it.
        for (QueueRecipient& r : m.recipients)
            if (r.result == RecipientState::Pending)
                r.info = HeldForScanInfo;
        break;
    default:
        break;
    }
}

void FilterCopyStep(FirstPassMessage& m) {
    if (!Checking(m) || m.filterCopies.empty())
        return;
    StoredMails stored;
    if (!DeliverFilterCopies({&m.copies}, m.filterCopies, m.bounceAddress, m.status.mailfrom, m.readHeader,
                             m.readMsg, stored))
        WriteLog(QueueLog, "it's failure that the message delivers to %s (#1.0.2)", m.filterCopies.c_str());
    SendNewMailNotices({&m.copies}, stored);
}

void RunFirstPassSteps(FirstPassMessage& m) {
    for (FirstPassStep step : FirstPassTable)
        step(m);
    if (m.state == FirstPassState::Continue && m.filterEnded)
        m.state = FirstPassState::Finished;
}

CDeliveryCommit& SettleFirstPass(FirstPassMessage& m) {
    if (m.state == FirstPassState::Waiting) {
        m.copies.Discard();
        m.notices.Discard();
    }
    m.copies.Join(m.notices);
    return m.copies;
}
