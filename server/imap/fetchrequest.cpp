#include "server/imap/fetchrequest.h"

#include "common/strutil.h"

namespace {

constexpr size_t MaxSections = 64;
constexpr size_t MaxFields = 256;

bool ParseNumber(std::string_view text, std::int64_t& value) {
    if (text.empty() || text.size() > 10)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The section text between the brackets.
bool ParseSection(std::string_view text, FetchSection& section) {
    std::string upper = ToUpper(text);
    std::string name;
    if (upper.empty()) {
        section.kind = FetchSection::Whole;
    } else if (upper == "TEXT") {
        section.kind = FetchSection::Text;
        name = "TEXT";
    } else if (upper == "HEADER") {
        section.kind = FetchSection::Header;
        name = "HEADER";
    } else if (upper.rfind("HEADER.FIELDS", 0) == 0) {
        size_t open = upper.find('(');
        if (open == std::string::npos || upper.back() != ')')
            return false;
        std::string keyword = upper.substr(0, open);
        TrimString(keyword, TrimBoth, " ");
        if (keyword == "HEADER.FIELDS")
            section.kind = FetchSection::Fields;
        else if (keyword == "HEADER.FIELDS.NOT")
            section.kind = FetchSection::FieldsNot;
        else
            return false;
        std::string list = upper.substr(open + 1, upper.size() - open - 2);
        if (list.find_first_of("()") != std::string::npos)
            return false;
        for (std::string field : SplitString(list, " ", true)) {
            TrimString(field, TrimBoth, "\"");
            if (field.empty() || section.headerFields.size() >= MaxFields)
                return false;
            section.headerFields.push_back(field);
        }
        name = keyword + " (";
        for (size_t i = 0; i < section.headerFields.size(); ++i)
            name += (i ? " " : "") + section.headerFields[i];
        name += ")";
    } else {
        // A part: numbers joined by dots, optionally ".MIME", ".HEADER" or ".TEXT".
        std::vector<std::string> pieces = SplitString(upper, ".");
        std::string suffix;
        if (pieces.back() == "MIME" || pieces.back() == "HEADER" || pieces.back() == "TEXT") {
            suffix = pieces.back();
            pieces.pop_back();
        }
        if (pieces.empty() || pieces.size() > 32)
            return false;
        for (const std::string& piece : pieces) {
            std::int64_t n = 0;
            if (!ParseNumber(piece, n) || n == 0)
                return false;
        }
        section.kind = FetchSection::Part;
        section.partSpec = ToLower(upper);
        name = upper;
    }
    section.replyName = "BODY[" + name + "]";
    return true;
}

} // namespace

bool ParseFetchItems(std::string_view text, FetchRequest& request) {
    request = FetchRequest();
    std::string items(text);
    TrimString(items, TrimBoth, " ");
    if (items.empty())
        return false;
    if (items.front() == '(') {
        if (items.back() != ')')
            return false;
        items = items.substr(1, items.size() - 2);
    }
    size_t pos = 0;
    size_t count = 0;
    while (pos < items.size()) {
        if (items[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < items.size() && items[end] != ' ' && items[end] != '[' && items[end] != '(' &&
               items[end] != ')')
            ++end;
        std::string word = ToUpper(items.substr(pos, end - pos));
        pos = end;
        if (word.empty() || ++count > MaxSections)
            return false;
        bool hasBracket = pos < items.size() && items[pos] == '[';
        if ((word == "BODY" || word == "BODY.PEEK") && hasBracket) {
            size_t close = items.find(']', pos);
            if (close == std::string::npos)
                return false;
            FetchSection section;
            section.peek = word == "BODY.PEEK";
            if (!ParseSection(items.substr(pos + 1, close - pos - 1), section))
                return false;
            pos = close + 1;
            if (pos < items.size() && items[pos] == '<') {
                size_t gt = items.find('>', pos);
                if (gt == std::string::npos)
                    return false;
                std::string range = items.substr(pos + 1, gt - pos - 1);
                size_t dot = range.find('.');
                if (dot == std::string::npos || !ParseNumber(range.substr(0, dot), section.partialStart) ||
                    !ParseNumber(range.substr(dot + 1), section.partialLength))
                    return false;
                section.partial = true;
                section.replyName += "<" + std::to_string(section.partialStart) + ">";
                pos = gt + 1;
            }
            if (pos < items.size() && items[pos] != ' ')
                return false;
            request.sections.push_back(std::move(section));
            continue;
        }
        if (hasBracket)
            return false;
        if (word == "ALL" || word == "FAST" || word == "FULL") {
            request.flags = request.internalDate = request.size = true;
            request.envelope = request.envelope || word != "FAST";
            request.body = request.body || word == "FULL";
        } else if (word == "UID") {
            request.uid = true;
        } else if (word == "FLAGS") {
            request.flags = true;
        } else if (word == "INTERNALDATE") {
            request.internalDate = true;
        } else if (word == "RFC822.SIZE") {
            request.size = true;
        } else if (word == "ENVELOPE") {
            request.envelope = true;
        } else if (word == "BODY") {
            request.body = true;
        } else if (word == "BODYSTRUCTURE") {
            request.bodyStructure = true;
        } else if (word == "RFC822") {
            request.rfc822 = true;
        } else if (word == "RFC822.HEADER") {
            request.rfc822Header = true;
        } else if (word == "RFC822.TEXT") {
            request.rfc822Text = true;
        } else {
            return false;
        }
    }
    return count > 0;
}

std::string ApplyPartialRange(const std::string& text, const FetchSection& section) {
    if (!section.partial)
        return text;
    if (section.partialStart < 0 || static_cast<std::uint64_t>(section.partialStart) >= text.size())
        return {};
    return text.substr(static_cast<size_t>(section.partialStart), static_cast<size_t>(section.partialLength));
}
