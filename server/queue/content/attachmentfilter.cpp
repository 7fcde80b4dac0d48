#include "server/queue/content/attachmentfilter.h"
#include "server/queue/content/viruscheck.h"

#include "common/charconv.h"
#include "common/mailtext.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/queue/content/mimeparts.h"
#include "server/queue/servermail/systemmail.h"

namespace fs = std::filesystem;

namespace {
// The name a desktop saves the attachment under: it drops trailing dots and
// blanks, so "invoice.exe. " lands as "invoice.exe".
std::string SavedName(std::string name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    return name;
}
} // namespace

bool CheckAttachments(const fs::path& header, const fs::path& body,
                      const std::vector<AttachmentFilter>& patterns, int maxattachnum, std::string& reason) {
    MimeTopLevel message;
    if (!ReadQueuedMimeTopLevel(header, body, message) || !message.multipart)
        return false;
    std::vector<std::string> names, types;
    size_t named = 0;
    for (const MimeTopPart& part : message.parts) {
        // A name given in Content-Disposition only (TNEF conversion writes
        // them so) names the attachment as well; both are tested.
        if (!part.name.empty() || !part.filename.empty())
            ++named;
        for (const std::string* name : {&part.name, &part.filename})
            if (!name->empty() && (name == &part.name || *name != part.name))
                names.push_back(DecodeHeaderText(*name));
        if (!part.hasContentType)
            continue;
        std::string type = part.type + (part.subtype.empty() ? "" : "/" + part.subtype);
        if (!type.empty())
            types.push_back(type);
    }
    if (maxattachnum != 0 && named > static_cast<size_t>(maxattachnum)) {
        reason = "the message's attachment number exceeds the limited";
        return true;
    }
    for (const AttachmentFilter& filter : patterns) {
        if (filter.enable == 0)
            continue;
        const auto& texts = filter.filtertype == 0 ? names : types;
        for (const std::string& text : texts) {
            if (!MatchWildcard(text, filter.pattern, true, true) &&
                (filter.filtertype != 0 || !MatchWildcard(SavedName(text), filter.pattern, true, true)))
                continue;
            if (filter.filtertype == 0)
                reason = "the message's attachment file (Filename: " + text +
                         ") matches the pattern string (Pattern: " + filter.pattern + ")";
            else
                reason = "the message's content-type (Content-Type: " + text +
                         ") matches the pattern string (Pattern: " + filter.pattern + ")";
            return true;
        }
    }
    return false;
}

void SendStopWarnings(const DeliveryContext& context, const AntiVirusSettings& settings,
                      const std::string& kind, const std::string& detail, const std::string& bounceAddress,
                      const std::string& sender, const std::vector<QueueRecipient>& recipients,
                      const fs::path& header) {
    const std::string verb = kind == "virus" ? "has been infected virus" : "has been filtered";
    const std::string first = recipients.empty() ? std::string() : recipients.front().rcptto;
    const bool nullSender = sender == NullSender || sender.empty();
    if (settings.notifypostmaster == 1)
        SendWarningMail(bounceAddress,
                        "The message " + verb + " that " + sender + " sends to " + first + "\r\n", detail,
                        header.string(), kind, context);
    // The null sender is never answered.
    if (settings.notifysender == 1 && !nullSender)
        SendWarningMail(sender, "The message " + verb + " that you send to " + first + "\r\n\r\n", detail,
                        header.string(), kind, context);
    if (settings.notifyreceiver == 1)
        for (const QueueRecipient& r : recipients)
            SendWarningMail(r.rcptto, "The message " + verb + " that " + sender + " sends to you\r\n\r\n",
                            detail, header.string(), kind, context);
}

bool ApplyAttachmentFilter(const DeliveryContext& context, const std::vector<AttachmentFilter>& patterns,
                           const AntiVirusSettings& settings, const std::string& bounceAddress,
                           const std::string& sender, const std::vector<QueueRecipient>& recipients,
                           const fs::path& header, const fs::path& body) {
    std::string reason;
    if (!CheckAttachments(header, body, patterns, settings.maxattachnum, reason))
        return false;
    WriteLog(QueueLog, "delivery failure: %s. (#1.0.3)", reason.c_str());
    if (settings.filterattachnotify == 1) {
        // Stopped before its scan: quoted as a virus warning quotes.
        CQuotedHeader quote(settings, header);
        SendStopWarnings(context, settings, "filter", "delivery failure: " + AnsiToUtf8(reason),
                         bounceAddress, sender, recipients, quote.Path());
    }
    return true;
}
