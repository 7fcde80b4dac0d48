#include "common/dispatch/jsonline.h"

#include <cstdlib>

#include "platform/codepage.h"

namespace {

constexpr int MaxDepth = 32;

struct Parser {
    std::string_view s;
    size_t i = 0;

    void Blank() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
            ++i;
    }
    bool Take(char c) {
        Blank();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool Word(std::string_view w) {
        if (s.substr(i, w.size()) != w)
            return false;
        i += w.size();
        return true;
    }
    bool Hex4(unsigned& out) {
        if (i + 4 > s.size())
            return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= c - '0';
            else if (c >= 'a' && c <= 'f')
                out |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                out |= c - 'A' + 10;
            else
                return false;
        }
        return true;
    }
    bool String(std::string& out) {
        if (!Take('"'))
            return false;
        while (i < s.size()) {
            char c = s[i++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size())
                return false;
            char e = s[i++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned unit = 0;
                if (!Hex4(unit))
                    return false;
                std::u16string units(1, static_cast<char16_t>(unit));
                if (unit >= 0xD800 && unit < 0xDC00 && s.substr(i, 2) == "\\u") {
                    i += 2;
                    unsigned low = 0;
                    if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    units += static_cast<char16_t>(low);
                } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                    return false;
                }
                out += Utf16ToUtf8(units);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    bool Value(JsonValue& v, int depth) {
        if (depth > MaxDepth)
            return false;
        Blank();
        if (i >= s.size())
            return false;
        char c = s[i];
        if (c == '"') {
            v.kind = JsonValue::String;
            return String(v.text);
        }
        if (c == '{') {
            ++i;
            v.kind = JsonValue::Object;
            if (Take('}'))
                return true;
            do {
                std::string key;
                JsonValue member;
                if (!String(key) || !Take(':') || !Value(member, depth + 1))
                    return false;
                v.members[key] = std::move(member);
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++i;
            v.kind = JsonValue::Array;
            if (Take(']'))
                return true;
            do {
                JsonValue item;
                if (!Value(item, depth + 1))
                    return false;
                v.items.push_back(std::move(item));
            } while (Take(','));
            return Take(']');
        }
        if (Word("true") || Word("false")) {
            v.kind = JsonValue::Bool;
            v.flag = s[i - 1] == 'e' && s[i - 2] == 'u';
            return true;
        }
        if (Word("null"))
            return true;
        size_t start = i;
        while (i < s.size() && std::string_view("+-0123456789.eE").find(s[i]) != std::string_view::npos)
            ++i;
        if (start == i)
            return false;
        std::string number(s.substr(start, i - start));
        char* end = nullptr;
        v.kind = JsonValue::Number;
        v.number = std::strtod(number.c_str(), &end);
        return end == number.c_str() + number.size();
    }
};

} // namespace

const JsonValue* JsonValue::Find(const std::string& key) const {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

std::optional<JsonValue> ParseJson(std::string_view text) {
    Parser parser{text};
    JsonValue value;
    if (!parser.Value(value, 0))
        return std::nullopt;
    parser.Blank();
    if (parser.i != text.size())
        return std::nullopt;
    return value;
}

std::string JsonQuote(std::string_view text) {
    static const char* const Hex = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += Hex[u >> 4];
            out += Hex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}
