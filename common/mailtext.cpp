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

std::string DecodeEncodedWord(std::string_view line) {
    size_t open = line.find("=?");
    if (open == std::string_view::npos)
        return std::string(line);
    size_t q1 = line.find('?', open + 2);
    if (q1 == std::string_view::npos)
        return std::string(line);
    size_t q2 = line.find('?', q1 + 1);
    if (q2 == std::string_view::npos)
        return std::string(line);
    size_t close = line.find("?=", q2 + 1);
    if (close == std::string_view::npos)
        return std::string(line);
    std::string charset = ToUpper(line.substr(open + 2, q1 - open - 2));
    std::string encoding = ToUpper(line.substr(q1 + 1, q2 - q1 - 1));
    std::string_view encoded = line.substr(q2 + 1, close - q2 - 1);

    std::string decoded;
    if (encoding == "B")
        decoded = DecodeBase64(encoded);
    else if (encoding == "Q")
        decoded = DecodeHexEscapes(ReplaceChar(encoded, '_', ' '));
    else
        return std::string(line);
    decoded.resize(std::min(decoded.find('\0'), decoded.size()));
    if (charset == "UTF-7")
        decoded = Utf7ToAnsi(decoded);
    else if (charset == "UTF-8")
        decoded = Utf8ToAnsi(decoded);

    std::string out(line.substr(0, open));
    out += decoded;
    out += line.substr(close + 2);
    return out;
}

std::string DecodeHeaderText(std::string_view value) {
    std::string out;
    for (const std::string& piece : SplitString(value, "\n", true)) {
        if (!out.empty())
            out += '\n';
        out += DecodeEncodedWord(piece);
    }
    return out;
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
