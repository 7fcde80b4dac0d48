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

// HEADER.FIELDS (...) or HEADER.FIELDS.NOT (...) after its part number, if any.
bool ParseFieldList(const std::string& upper, FetchSection& section, std::string& name) {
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
    return true;
}

// The section text between the brackets: an optional part number ("1.2.")
// and then TEXT, HEADER, HEADER.FIELDS (.NOT) or, after a part, MIME.
bool ParseSection(std::string_view text, FetchSection& section) {
    std::string upper = ToUpper(text);
    std::string part;
    size_t pos = 0;
    size_t numbers = 0;
    while (pos < upper.size() && upper[pos] >= '0' && upper[pos] <= '9') {
        size_t end = pos;
        while (end < upper.size() && upper[end] >= '0' && upper[end] <= '9')
            ++end;
        std::int64_t n = 0;
        if (!ParseNumber(std::string_view(upper).substr(pos, end - pos), n) || n == 0 || ++numbers > 32)
            return false;
        part += (part.empty() ? "" : ".") + upper.substr(pos, end - pos);
        if (end == upper.size()) {
            pos = end;
            break;
        }
        if (upper[end] != '.')
            return false;
        pos = end + 1;
        if (pos == upper.size())
            return false; // a trailing dot
    }
    const std::string rest = upper.substr(pos);
    std::string name;
    if (rest.empty()) {
        section.kind = part.empty() ? FetchSection::Whole : FetchSection::Part;
    } else if (rest == "TEXT" || rest == "HEADER" || (rest == "MIME" && !part.empty())) {
        section.kind =
            part.empty() ? (rest == "TEXT" ? FetchSection::Text : FetchSection::Header) : FetchSection::Part;
        name = rest;
    } else if (rest.rfind("HEADER.FIELDS", 0) == 0) {
        if (!ParseFieldList(rest, section, name))
            return false;
    } else {
        return false;
    }
    section.partSpec = ToLower(part);
    if (section.kind == FetchSection::Part && !name.empty())
        section.partSpec += "." + ToLower(name);
    section.replyName = "BODY[" + part + (part.empty() || name.empty() ? "" : ".") + name + "]";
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
