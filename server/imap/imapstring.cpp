#include "server/imap/imapstring.h"

#include <charconv>

std::string ImapLiteral(std::string_view text) {
    std::string out = "{" + std::to_string(text.size()) + "}\r\n";
    out.append(text);
    return out;
}

std::string ImapString(std::string_view text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u == 0 || u == '\r' || u == '\n' || u >= 0x80)
            return ImapLiteral(text);
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string ImapNString(std::string_view text) {
    return text.empty() ? std::string("NIL") : ImapString(text);
}

void AppendDecimal(std::string& out, long long value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
