#include "server/queue/pass/collectedchecks.h"

#include <unistd.h>

#include <map>
#include <vector>

#include "common/configfile.h"
#include "common/mailtext.h"
#include "common/strutil.h"
#include "server/queue/content/spamcheck.h"
#include "server/queue/delivery/headercopy.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/delivery/userfilters.h"
#include "server/queue/notices/newmailnotices.h"
#include "server/queue/pass/firstpass.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuestatus.h"
#include "server/queue/store/workfolder.h"

namespace fs = std::filesystem;

namespace {

// The sender of a collected message: its Return-Path, else its From.
std::string CollectedSender(const std::string& header) {
    std::map<std::string, std::string> values;
    std::map<std::string, bool> found;
    ExtractHeaderFields(header, {"return-path", "from"}, values, found);
    for (const char* name : {"return-path", "from"}) {
        std::string value = values[name];
        auto open = value.rfind('<');
        if (open != std::string::npos)
            value = value.substr(open + 1, value.find('>', open) - open - 1);
        TrimString(value, TrimBoth, " \t\r\n");
        if (found[name])
            return value.empty() ? std::string(NullSender) : value;
    }
    return NullSender;
}

struct CRemoved {
    fs::path header, msg;
    ~CRemoved() {
        if (!header.empty())
            ::unlink(header.c_str());
        if (!msg.empty())
            ::unlink(msg.c_str());
    }
};

} // namespace

CollectedVerdict CheckCollectedMessage(const std::string& recipient, const fs::path& home, bool spamCheck,
                                       std::string& text, std::string& folder) {
    CWorkFolder work(GetQueueFolder() / "temp");
    if (work.Path().empty())
        return CollectedVerdict::Wait;
    // Laid out as the queue holds a message: the header through its empty
    // line, then the rest.
    size_t blank = text.find("\r\n\r\n");
    std::string headerText = blank == std::string::npos ? text : text.substr(0, blank + 4);
    fs::path header = work.Path() / "header", msg = work.Path() / "msg";
    if (!WriteNewBinaryFile(header, headerText) ||
        !WriteNewBinaryFile(msg, blank == std::string::npos ? std::string() : text.substr(blank + 4)))
        return CollectedVerdict::Wait;

    QueueStatus status;
    status.queueid = work.Path().filename().string();
    status.mailfrom = CollectedSender(headerText);
    status.mailsize = static_cast<uint32_t>(text.size());
    std::vector<QueueRecipient> recipients(1);
    recipients[0].rcptto = recipient;
    FirstPassMessage first = StartFirstPass(status, recipients, header, msg);
    RunFirstPassSteps(first);
    // No queue record to join: what the checks let out goes now, before the
    // message is stored.
    SettleFirstPass(first).Publish(false);
    if (first.state == FirstPassState::Waiting)
        return CollectedVerdict::Wait;
    if (first.state == FirstPassState::Finished)
        return CollectedVerdict::Consumed;

    CHeaderCopy copy(ReadFileText(header));
    std::string target = folder.empty() ? std::string("INBOX") : folder;
    StoredMails stored;
    std::optional<DeliveryResult> filtered = ApplyUserFilters(DeliveryContext::Immediate(), status.mailfrom,
                                                              home, copy, msg, text.size(), target, stored);
    SendNewMailNotices(DeliveryContext::Immediate(), stored);
    if (filtered)
        return CollectedVerdict::Consumed;
    // No one logged in to send collected mail, whatever sender it names.
    CRemoved spam;
    if (spamCheck && !copy.File().empty() &&
        CheckSpamAssassin(copy.File(), msg, text.size(), spam.header, spam.msg)) {
        text = ReadFileText(spam.header) + ReadFileText(spam.msg);
        folder = "Spam";
        return CollectedVerdict::Store;
    }
    // TNEF conversion may have rewritten the two files.
    std::string checked = ReadFileText(header) + ReadFileText(msg);
    if (checked.empty())
        return CollectedVerdict::Wait;
    text = std::move(checked);
    folder = target;
    return CollectedVerdict::Store;
}
