#include "common/mailtext.h"

#include "common/charconv.h"
#include "common/digests.h"
#include "common/strutil.h"

#include <cctype>
#include <cstdio>

std::string GetTimeZoneOffset(std::time_t now) {
    std::tm local{};
    if (!localtime_r(&now, &local))
        return {};
    long seconds = local.tm_gmtoff; // includes daylight saving when in force
    char sign = seconds < 0 ? '-' : '+';
    if (seconds < 0)
        seconds = -seconds;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld%02ld", sign, seconds / 3600, seconds % 3600 / 60);
    return text;
}

std::string GetRfc822Date(std::time_t now) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    if (!localtime_r(&now, &t) || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d ", days[t.tm_wday], t.tm_mday,
                  months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text + GetTimeZoneOffset(now);
}

namespace {

// The encoded word that starts at open ("=?charset?B|Q?text?="): its
// decoded text and the position after it; false when it is none.
bool DecodeWordAt(std::string_view line, size_t open, std::string& decoded, size_t& end) {
    size_t q1 = line.find('?', open + 2);
    if (q1 == std::string_view::npos)
        return false;
    size_t q2 = line.find('?', q1 + 1);
    if (q2 == std::string_view::npos || q2 != q1 + 2)
        return false;
    size_t close = line.find("?=", q2 + 1);
    if (close == std::string_view::npos ||
        line.substr(open, close - open).find_first_of(" \t\r\n") != std::string_view::npos)
        return false;
    // RFC 2231 adds a language after "*": "=?utf-8*en?Q?...?=".
    std::string charset(line.substr(open + 2, q1 - open - 2));
    charset = charset.substr(0, charset.find('*'));
    char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(line[q1 + 1])));
    std::string_view encoded = line.substr(q2 + 1, close - q2 - 1);
    std::string raw;
    if (encoding == 'B')
        raw = DecodeBase64(encoded);
    else if (encoding == 'Q')
        raw = DecodeHexEscapes(ReplaceChar(encoded, '_', ' '));
    else
        return false;
    // A charset iconv does not know leaves the bytes as they are. The text
    // ends at a NUL, looked for after the conversion: UTF-16 holds NUL bytes.
    if (!CharsetToAnsi(charset, raw, decoded))
        decoded = raw;
    decoded.resize(std::min(decoded.find('\0'), decoded.size()));
    end = close + 2;
    return true;
}

} // namespace

std::string DecodeEncodedWords(std::string_view line) {
    std::string out;
    size_t pos = 0;
    size_t afterWord = std::string_view::npos; // end of the last encoded word
    while (pos < line.size()) {
        size_t open = line.find("=?", pos);
        std::string decoded;
        size_t end = 0;
        if (open == std::string_view::npos) {
            out += line.substr(pos);
            break;
        }
        if (!DecodeWordAt(line, open, decoded, end)) {
            out += line.substr(pos, open + 2 - pos);
            pos = open + 2;
            afterWord = std::string_view::npos;
            continue;
        }
        std::string_view between = line.substr(pos, open - pos);
        // Blanks between two encoded words are no part of the text.
        if (afterWord != pos || between.find_first_not_of(" \t\r\n") != std::string_view::npos)
            out += between;
        out += decoded;
        pos = afterWord = end;
    }
    return out;
}

std::string DecodeHeaderText(std::string_view value) {
    std::string lines;
    for (const std::string& piece : SplitString(value, "\n", true)) {
        if (!lines.empty())
            lines += '\n';
        lines += piece;
    }
    // Decoded whole: the fold between two encoded words is no part of the text.
    return DecodeEncodedWords(lines);
}

void ExtractHeaderFields(std::string_view message, const std::vector<std::string>& names,
                         std::map<std::string, std::string>& values, std::map<std::string, bool>& found) {
    values.clear();
    found.clear();
    if (names.empty())
        return;
    for (const std::string& name : names) {
        values[name];
        found[name] = false;
    }
    // Per name: still matching this line, and past the colon after the name.
    std::vector<bool> match(names.size(), true), colon(names.size(), false);
    const std::string* continued = nullptr;
    size_t column = 0;
    bool emptyLine = false; // the current line began with CR
    for (char c : message) {
        if (column == 0) {
            if (c == '\n')
                break; // a bare LF line ends the header part too
            emptyLine = c == '\r';
            if (c != ' ' && c != '\t')
                continued = nullptr;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            if (match[i] && !colon[i]) {
                // The name itself, then only blanks up to the colon: "To" never takes "Tox:".
                if (column < name.size()) {
                    if (std::tolower(static_cast<unsigned char>(c)) !=
                        std::tolower(static_cast<unsigned char>(name[column])))
                        match[i] = false;
                } else if (c == ':') {
                    colon[i] = true;
                } else if (c != ' ' && c != '\t') {
                    match[i] = false;
                }
                if (continued != &name)
                    continue;
            }
            if ((match[i] && colon[i]) || continued == &name) {
                std::string& value = values[name];
                if (!(value.empty() && (c == ' ' || c == ':')))
                    value += c;
            }
        }
        if (c == '\n') {
            if (emptyLine && column == 1)
                break; // CR LF alone: the header part ends
            for (size_t i = 0; i < names.size(); ++i) {
                if (match[i] && colon[i]) {
                    found[names[i]] = true;
                    continued = &names[i];
                }
            }
            match.assign(names.size(), true);
            colon.assign(names.size(), false);
            column = 0;
            continue;
        }
        ++column;
    }
}

std::vector<HeaderField> ParseHeaderFields(std::string_view header) {
    std::vector<HeaderField> fields;
    size_t pos = 0;
    bool current = false;
    while (pos < header.size()) {
        size_t end = header.find('\n', pos);
        end = end == std::string_view::npos ? header.size() : end + 1;
        std::string_view line = header.substr(pos, end - pos);
        pos = end;
        if (line == "\r\n" || line == "\n")
            break;
        if ((line[0] == ' ' || line[0] == '\t') && current) {
            fields.back().raw += line;
            continue;
        }
        size_t colon = line.find(':');
        current = colon != std::string_view::npos && colon > 0;
        if (!current)
            continue;
        HeaderField field;
        field.name.assign(line.substr(0, colon));
        TrimString(field.name, TrimRight, " \t");
        field.raw.assign(line);
        fields.push_back(std::move(field));
    }
    for (HeaderField& field : fields) {
        std::string value = field.raw.substr(field.raw.find(':') + 1);
        StripChars(value, "\r\n");
        TrimString(value, TrimBoth, " \t");
        field.value = std::move(value);
    }
    return fields;
}

bool IsAddressChar(unsigned char c) {
    if (c <= 0x20 || c == 0x7F)
        return false;
    switch (c) {
    case '"':
    case ',':
    case ';':
    case '<':
    case '>':
    case '[':
    case '\\':
    case ']':
        return false;
    default:
        return true;
    }
}

bool IsValidMailAddress(std::string& address) {
    TrimString(address, TrimBoth, " ");
    if (address.empty())
        return false;
    size_t local = 0, domain = 0;
    bool at = false;
    for (char c : address) {
        if (!IsAddressChar(static_cast<unsigned char>(c)))
            return false;
        if (c == '@') {
            at = true;
        } else if (at) {
            ++domain;
        } else {
            ++local;
        }
    }
    return at && local >= 1 && local <= 64 && domain >= 1 && domain <= 64;
}

std::string UnstuffWireText(std::string_view wire) {
    size_t n = wire.size();
    if (n >= 3 && wire.substr(n - 3) == ".\r\n" && (n == 3 || wire[n - 4] == '\n'))
        wire.remove_suffix(3);
    std::string out;
    out.reserve(wire.size());
    bool lineStart = true;
    for (char c : wire) {
        if (!(lineStart && c == '.'))
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

std::string StuffWireText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    if (!lineStart)
        out += "\r\n";
    return out + ".\r\n";
}
