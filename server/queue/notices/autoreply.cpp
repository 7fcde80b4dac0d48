#include "server/queue/notices/autoreply.h"

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "common/accounts/userinfo.h"
#include "common/configfile.h"
#include "common/mailtext.h"
#include "common/strutil.h"
#include "server/queue/servermail/addresschecks.h"
#include "server/queue/servermail/systemmail.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuestatus.h"
#include "server/queue/store/queuewriter.h"

namespace fs = std::filesystem;

namespace {

const char* const RecordName = "autoreply.dat";
// Enough for any real correspondence; a flood of forged senders only pushes
// out the oldest lines.
constexpr size_t RecordLimit = 1000;

using ReplyRecord = std::vector<std::pair<std::string, std::time_t>>;

ReplyRecord ReadRecord(const fs::path& path) {
    ReplyRecord record;
    for (std::string line : SplitString(ReadFileText(path), "\n", true)) {
        StripChars(line, "\r");
        auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0)
            continue;
        record.emplace_back(line.substr(0, tab),
                            static_cast<std::time_t>(std::atoll(line.c_str() + tab + 1)));
    }
    return record;
}

bool WriteRecord(const fs::path& path, const ReplyRecord& record) {
    std::string text;
    for (const auto& [address, time] : record)
        text += address + "\t" + std::to_string(static_cast<long long>(time)) + "\r\n";
    return WriteFileText(path, text, false);
}

// The first token of each occurrence of a field, lower case: "auto-replied"
// of "Auto-Replied; by=robot".
std::vector<std::string> FieldTokens(const std::string& value) {
    std::vector<std::string> tokens;
    for (std::string piece : SplitString(value, "\n", true)) {
        piece = piece.substr(0, piece.find(';'));
        TrimString(piece, TrimBoth, " \t\r");
        tokens.push_back(ToLower(piece));
    }
    return tokens;
}

enum class Claim { Claimed, Recent, Failed };

Claim ClaimReply(const fs::path& home, const std::string& sender, std::time_t now) {
    const fs::path path = home / RecordName;
    const std::string key = ToLower(sender);
    CConfigEdit edit(path);
    ReplyRecord kept;
    for (auto& entry : ReadRecord(path)) {
        if (now - entry.second >= AutoReplyInterval)
            continue;
        if (entry.first == key)
            return Claim::Recent;
        kept.push_back(std::move(entry));
    }
    kept.emplace_back(key, now);
    if (kept.size() > RecordLimit)
        kept.erase(kept.begin(), kept.begin() + static_cast<long>(kept.size() - RecordLimit));
    return WriteRecord(path, kept) ? Claim::Claimed : Claim::Failed;
}

} // namespace

bool IsAutomaticOrListMail(const std::string& header) {
    const std::vector<std::string> names = {"auto-submitted",   "precedence",     "list-id",
                                            "list-unsubscribe", "list-subscribe", "list-post",
                                            "list-help",        "list-owner",     "list-archive"};
    std::map<std::string, std::string> values;
    std::map<std::string, bool> found;
    ExtractHeaderFields(header, names, values, found);
    if (found["auto-submitted"])
        for (const std::string& token : FieldTokens(values["auto-submitted"]))
            if (token != "no")
                return true;
    for (const std::string& token : FieldTokens(values["precedence"]))
        if (token == "bulk" || token == "list" || token == "junk")
            return true;
    for (size_t i = 2; i < names.size(); ++i)
        if (found[names[i]])
            return true;
    return false;
}

bool ClaimAutoReply(const fs::path& home, const std::string& sender, std::time_t now) {
    return ClaimReply(home, sender, now) == Claim::Claimed;
}

void ReleaseAutoReply(const fs::path& home, const std::string& sender) {
    const fs::path path = home / RecordName;
    const std::string key = ToLower(sender);
    CConfigEdit edit(path);
    ReplyRecord record = ReadRecord(path);
    std::erase_if(record, [&](const auto& entry) { return entry.first == key; });
    WriteRecord(path, record);
}

int SendAutoReply(const DeliveryContext& context, const std::string& recipient, const std::string& sender,
                  const fs::path& headerCopy, const fs::path& home, std::string& reason) {
    const std::string from = ToLower(sender);
    if (from.empty() || from == ToLower(NullSender) || from == ToLower(recipient) ||
        from == ToLower(GetBounceAddress())) {
        reason = "sender and recipients are the same address";
        return -1;
    }
    std::string content;
    long long startDate = 0, endDate = 0;
    CUserInfoFile(home).GetAutoReply(content, startDate, endDate);
    const std::time_t now = std::time(nullptr);
    if (startDate != 0 && endDate != 0 && (now < startDate || now > endDate)) {
        reason = "today isn't in reply date";
        return -1;
    }
    if (content.empty())
        content = "your mail message has been received.";

    const std::string original = ReadFileText(headerCopy);
    if (IsAutomaticOrListMail(original)) {
        reason = "the message is an automatic reply or list mail";
        return -1;
    }
    std::map<std::string, std::string> values;
    std::map<std::string, bool> found;
    ExtractHeaderFields(original, {"subject", "delivered-to"}, values, found);
    std::string subject = values["subject"];
    StripChars(subject, "\r\n");
    std::string deliveredTo = values["delivered-to"];
    StripChars(deliveredTo, " \r");

    // The Delivered-To lines go with the reply: an answer by another robot
    // that comes back is stopped by the loop check of local delivery.
    std::string header;
    for (const std::string& address : SplitString(deliveredTo, "\n", true))
        header += "Delivered-To: " + address + "\r\n";
    header += "From: " + recipient + "\r\n" + "To: " + sender + "\r\n" + "Date: " + GetRfc822Date(now) +
              "\r\n" + "Subject: [Auto-Reply] " + subject + "\r\n" + "Auto-Submitted: auto-replied\r\n\r\n";
    const std::string body = StuffWireText(content + "\r\n\r\n");

    switch (ClaimReply(home, sender, now)) {
    case Claim::Recent:
        reason = "the sender already had an auto-reply in the last 7 days";
        return -1;
    case Claim::Failed:
        reason = "create auto-reply message error";
        return -1;
    case Claim::Claimed:
        break;
    }
    QueueMessageSource source;
    source.headerText = header;
    source.bodyBuffer = body;
    QueueEnvelope envelope;
    envelope.withAuthLine = false;
    envelope.recipients = {sender};
    std::string queueId;
    if (!StoreInQueue(GetQueueFolder(), source, header.size() + body.size(), envelope, IsLocalAddress,
                      queueId, context)) {
        ReleaseAutoReply(home, sender);
        reason = "create auto-reply message error";
        return -1;
    }
    return 0;
}
