#include "server/queue/content/filterengine.h"

#include <strings.h>

#include "common/charconv.h"
#include "common/configfile.h"
#include "common/digests.h"
#include "common/mailtext.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/queue/content/mimeparts.h"
#include "server/queue/content/viruscheck.h"
#include "server/queue/servermail/systemmail.h"
#include "server/queue/store/queuestatus.h"
#include "server/queue/store/queuetext.h"

namespace fs = std::filesystem;

namespace {
FilterAction FilterActionFromNumber(int number);

const char* const HeaderNames[] = {"received", "from", "to", "cc", "subject"};
constexpr uint64_t ContentLimit = 1048576;

struct FilterCondition {
    std::string field, type, content;
};

std::string Cut(std::string text, size_t width) {
    if (text.size() > width)
        text.resize(width);
    return text;
}

// keyword "$" type "$" content; empty pieces skipped, only three count.
FilterCondition ParseCondition(const std::string& piece) {
    std::vector<std::string> parts = SplitString(piece, "$", true);
    FilterCondition c;
    if (!parts.empty())
        c.field = Cut(parts[0], 32);
    if (parts.size() > 1)
        c.type = Cut(parts[1], 32);
    if (parts.size() > 2)
        c.content = Cut(Utf8ToAnsi(Cut(DecodeBase64Value(parts[2]), 127)), 64);
    return c;
}

bool IsCombination(const FilterRule& rule) {
    return strcasecmp(rule.filterfield.c_str(), "Combination") == 0;
}

bool HasContentCondition(const FilterRule& rule) {
    std::vector<std::string> pieces = SplitString(rule.filtercontent, ";", true);
    for (size_t i = 1; i < pieces.size(); ++i)
        if (strcasecmp(ParseCondition(pieces[i]).field.c_str(), "Content") == 0)
            return true;
    return false;
}

bool TestPiece(const std::string& type, const std::string& value, const std::string& piece) {
    if (type == "contain")
        return MatchWildcard(value, piece, false, false);
    if (type == "containnocase")
        return MatchWildcard(value, piece, true, false);
    if (type == "notcontain")
        return !MatchWildcard(value, piece, false, false);
    if (type == "notcontainnocase")
        return !MatchWildcard(value, piece, true, false);
    if (type == "equal")
        return value == piece;
    if (type == "equalnocase")
        return FoldCase(value) == FoldCase(piece);
    if (type == "notequal")
        return value != piece;
    if (type == "notequalnocase")
        return FoldCase(value) != FoldCase(piece);
    return false;
}

bool GetFilterFieldValue(const std::string& keyword, const FilterHeaderValues& header,
                         const std::string& headerText, const std::string& contentText, bool& present,
                         std::string& value) {
    for (const char* name : HeaderNames) {
        if (strcasecmp(keyword.c_str(), name) == 0) {
            auto v = header.values.find(name);
            auto p = header.present.find(name);
            value = v == header.values.end() ? std::string() : v->second;
            present = p != header.present.end() && p->second;
            return true;
        }
    }
    if (strcasecmp(keyword.c_str(), "Header") == 0) {
        value = headerText;
        present = true;
        return true;
    }
    if (strcasecmp(keyword.c_str(), "Content") == 0) {
        value = contentText;
        present = true;
        return true;
    }
    return false;
}
} // namespace

bool MatchFilterCondition(const std::string& type, const std::string& contents, bool present,
                          std::string value) {
    if (type == "empty") {
        StripChars(value, " \t\r\n");
        return value.empty();
    }
    if (type == "missing")
        return !present;
    StripChars(value, "\t\r\n");
    for (const std::string& piece : SplitString(contents, ";", true))
        if (TestPiece(type, value, piece))
            return true;
    return false;
}

bool MatchCombinationRule(const std::string& filtercontent, const FilterHeaderValues& header,
                          const std::string& headerText, const std::string& contentText) {
    std::vector<std::string> pieces = SplitString(filtercontent, ";", true);
    if (pieces.size() < 2)
        return false;
    bool all = pieces[0] == "&";
    bool result = all;
    for (size_t i = 1; i < pieces.size(); ++i) {
        FilterCondition c = ParseCondition(pieces[i]);
        bool present = false;
        std::string value;
        if (!GetFilterFieldValue(c.field, header, headerText, contentText, present, value))
            continue;
        bool test = MatchFilterCondition(c.type, c.content, present, value);
        if (!all && test)
            return true;
        if (all && !test)
            return false;
    }
    return result;
}

namespace {
// The first leaf of the message, transfer encoding undone; " " for a
// multipart without parts.
std::string GetMessageBodyText(const fs::path& header, const fs::path& body) {
    MimeTopLevel message;
    if (!ReadQueuedMimeTopLevel(header, body, message))
        return {};
    return message.firstText;
}
} // namespace

bool MatchFilterRules(const fs::path& header, const fs::path& body, uint64_t size,
                      const std::vector<FilterRule>& rules, int level, std::string& ruleName,
                      FilterAction& action, std::string& deliverTo, std::string& mailFolder) {
    if (rules.empty())
        return false;
    std::string headerText = ReadFileText(header);
    if (headerText.empty()) {
        WriteLog(QueueLog, "unable to read message file, file: %s", header.c_str());
        return false;
    }
    FilterHeaderValues values;
    ExtractHeaderFields(headerText, {std::begin(HeaderNames), std::end(HeaderNames)}, values.values,
                        values.present);
    for (const char* name : {"from", "to", "cc", "subject"})
        values.values[name] = DecodeHeaderText(values.values[name]);
    StripChars(values.values["subject"], "\t\r\n");

    ruleName.clear();
    action = FilterAction::Discard;
    deliverTo.clear();
    std::string content;
    bool contentRead = false;
    for (const FilterRule& rule : rules) {
        if (rule.enable == 0)
            continue;
        bool combination = IsCombination(rule);
        if (!contentRead && size <= ContentLimit &&
            (strcasecmp(rule.filterfield.c_str(), "Content") == 0 ||
             (combination && HasContentCondition(rule)))) {
            content = GetMessageBodyText(header, body);
            contentRead = true;
        }
        bool matched = false;
        if (combination) {
            matched = MatchCombinationRule(rule.filtercontent, values, headerText, content);
        } else {
            bool present = false;
            std::string value;
            if (!GetFilterFieldValue(rule.filterfield, values, headerText, content, present, value))
                continue;
            matched = MatchFilterCondition(rule.filtertype, rule.filtercontent, present, value);
        }
        if (!matched) {
            if (rule.continue_ == 0)
                return false;
            continue;
        }
        ruleName = rule.filtername;
        action = FilterActionFromNumber(rule.action);
        mailFolder = rule.mailfolder;
        if (rule.deliverto == 1)
            deliverTo = rule.delivertoaddr;
        std::string line = level == FilterLevelSystem ? "SYSTEM FILTER: " : "USER FILTER: ";
        for (const char* name : HeaderNames)
            if (values.present[name]) {
                std::string value = values.values[name];
                StripChars(value, "\r\n");
                line += std::string("__") + name + "__" + value;
            }
        // Header text comes from outside: one log line, control bytes escaped.
        WriteLog(QueueLog, "%s", line.c_str());
        return true;
    }
    return false;
}

namespace {
FilterAction FilterActionFromNumber(int number) {
    switch (number) {
    case 0:
        return FilterAction::Discard;
    case 1:
        return FilterAction::Bounce;
    default:
        return FilterAction::Deliver;
    }
}
} // namespace

std::optional<FilterAction> ApplySystemFilters(const DeliveryContext& notices,
                                               const std::vector<FilterRule>& rules,
                                               const AntiVirusSettings& antiVirus, const std::string& sender,
                                               const fs::path& header, const fs::path& body, uint64_t size,
                                               std::string& copyTo) {
    std::string ruleName, folder;
    FilterAction action = FilterAction::Discard;
    copyTo.clear();
    if (!MatchFilterRules(header, body, size, rules, FilterLevelSystem, ruleName, action, copyTo, folder))
        return std::nullopt;
    WriteLog(QueueLog, "the message matches up to the filter rule(name: %s)", ruleName.c_str());
    if (action == FilterAction::Discard) {
        WriteLog(QueueLog, "delivery failure: discards it.");
    } else if (action == FilterAction::Bounce) {
        // The null sender is never answered.
        if (sender != NullSender && !sender.empty()) {
            CQuotedHeader quote(antiVirus, header);
            SendWarningMail(
                sender, "",
                "delivery failure: the message matches up to the filter rule(level: system, name: " +
                    ruleName + ").",
                quote.Path().string(), "filter", notices);
        }
        WriteLog(QueueLog, "delivery failure: bounces it.");
    }
    return action;
}
