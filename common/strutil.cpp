#include "common/strutil.h"

#include "common/charconv.h"
#include "common/xmldoc.h"

#include "platform/codepage.h"

#include <cctype>

std::vector<std::string> SplitString(std::string_view text, std::string_view separator, bool skipEmpty) {
    std::vector<std::string> pieces;
    if (separator.empty())
        return pieces;
    size_t begin = 0;
    for (;;) {
        size_t end = text.find(separator, begin);
        std::string_view piece = text.substr(begin, end == std::string_view::npos ? end : end - begin);
        if (!piece.empty() || !skipEmpty)
            pieces.emplace_back(piece);
        if (end == std::string_view::npos)
            break;
        begin = end + separator.size();
    }
    return pieces;
}

void StripChars(std::string& text, std::string_view set) {
    std::erase_if(text, [set](char c) { return set.find(c) != std::string_view::npos; });
}

std::string ToLower(std::string_view text) {
    // The "C" locale's mapping, whatever locale the process runs in.
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26u ? 'a' - 'A' : 0));
    return out;
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string EscapeXmlValue(std::string_view text, bool quotes) {
    return CXmlDoc::EncodeEntities(text, quotes);
}

std::string MidMultiByte(std::string_view text, size_t start, size_t length) {
    if (start >= text.size())
        return {};
    text.remove_prefix(start);
    size_t end = std::min(length, text.size());
    if (end == 0 || end == text.size())
        return std::string(text.substr(0, end));
    if (AnsiCodePageIsUtf8()) {
        // Never end inside a UTF-8 sequence: take its continuation bytes too.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    } else if (static_cast<unsigned char>(text[end - 1]) >= 0x80) {
        ++end; // lead byte of a double-byte character
    }
    return std::string(text.substr(0, end));
}

bool MatchWildcard(std::string_view text, std::string_view pattern, bool ignoreCase, bool anchored) {
    if (text.empty() || pattern.empty())
        return false;
    std::string t(text), p(pattern);
    if (ignoreCase) {
        t = FoldCase(t);
        p = FoldCase(p);
    }
    std::vector<std::string> pieces = SplitString(p, "*", true);
    if (pieces.empty())
        return false;
    size_t from = 0;         // where the next piece may begin
    size_t limit = t.size(); // where the last free piece must end
    size_t first = 0, last = pieces.size();
    if (anchored) {
        bool head = p.front() != '*', tail = p.back() != '*';
        if (head && tail && pieces.size() == 1)
            return t == pieces[0];
        if (head) {
            if (!t.starts_with(pieces[0]))
                return false;
            from = pieces[0].size();
            first = 1;
        }
        if (tail) {
            if (t.size() < from + pieces.back().size() || !t.ends_with(pieces.back()))
                return false;
            limit = t.size() - pieces.back().size();
            --last;
        }
    }
    for (size_t i = first; i < last; ++i) {
        size_t at = t.find(pieces[i], from);
        if (at == std::string::npos || at + pieces[i].size() > limit)
            return false;
        from = at + pieces[i].size();
    }
    return true;
}

std::string ReplaceChar(std::string_view text, char c, char replacement) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch != c)
            out += ch;
        else if (replacement != '\0')
            out += replacement;
    }
    return out;
}

std::string ReplaceAll(std::string_view text, std::string_view sub, std::string_view replacement) {
    if (sub.empty())
        return std::string(text);
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(sub, from)) != std::string_view::npos; from = at + sub.size()) {
        out.append(text.substr(from, at - from));
        out.append(replacement);
    }
    out.append(text.substr(from));
    return out;
}

void TrimString(std::string& text, int mode, std::string_view set) {
    if (mode == TrimBoth || mode == TrimRight) {
        size_t end = text.find_last_not_of(set);
        text.erase(end == std::string::npos ? 0 : end + 1);
    }
    if (mode == TrimBoth || mode == TrimLeft) {
        size_t begin = text.find_first_not_of(set);
        text.erase(0, begin == std::string::npos ? text.size() : begin);
    }
}

bool IsDigitsOrAllowed(std::string_view text, std::string_view allowed) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && allowed.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

std::string AddressDomain(std::string_view address) {
    const size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
}

bool IsValidDomainName(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.')
        return false;
    bool dot = false;
    char previous = 0;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '-' || c == '_' || c == '.';
        if (!ok || (c == '.' && previous == '.')) // no empty label
            return false;
        dot |= c == '.';
        previous = c;
    }
    return dot;
}

bool IsDottedIPv4(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.')
        return false;
    int dots = 0;
    char previous = 0;
    for (char c : text) {
        if (c == '.') {
            if (previous == '.')
                return false;
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
        previous = c;
    }
    return dots == 3;
}

int CountNameSeparators(std::string_view text) {
    int count = 0;
    for (char c : text)
        count += c == '-' || c == '.' || c == '_';
    return count;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}
