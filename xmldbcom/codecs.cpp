#include "xmldbcom/codecs.h"

#include "common/charconv.h"
#include "common/digests.h"
#include "platform/codepage.h"

namespace {

constexpr std::string_view Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsDirectUtf7(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    return c < 0x80 &&
           std::u16string_view(u"'(),-./:? \t\r\n!\"#$%&*;<=>@[]^_`{|}").find(c) != std::u16string_view::npos;
}

bool IsBase64Char(char16_t c) {
    return c < 0x80 && Base64Alphabet.find(static_cast<char>(c)) != std::string_view::npos;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 87;
    return static_cast<unsigned char>(c);
}

// The text the script passed, as the ANSI code page holds it.
std::string Ansi(std::u16string_view text) {
    return WideToAnsi(text);
}

std::u16string FromAscii(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

} // namespace

std::string EncodeHex(std::string_view text) {
    return ToHex(text.substr(0, text.find('\0')));
}

std::string DecodeHex(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = DigitValue(text[i]);
        int low = i + 1 < text.size() ? DigitValue(text[i + 1]) : 0;
        out += static_cast<char>(((high << 4) | (low & 15)) & 255);
    }
    return out;
}

std::string WideToUtf7(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        char16_t c = text[i];
        if (c == u'+') {
            out += "+-";
            ++i;
            continue;
        }
        if (IsDirectUtf7(c)) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !IsDirectUtf7(text[end]) && text[end] != u'+')
            ++end;
        out += '+';
        unsigned bits = 0, count = 0;
        for (size_t k = i; k < end; ++k) {
            bits = (bits << 16) | text[k];
            count += 16;
            while (count >= 6) {
                count -= 6;
                out += Base64Alphabet[(bits >> count) & 63];
            }
        }
        if (count > 0)
            out += Base64Alphabet[(bits << (6 - count)) & 63];
        // The run ends by itself unless a base64 character, "-" or the end follows.
        if (end == text.size() || IsBase64Char(text[end]) || text[end] == u'-')
            out += '-';
        i = end;
    }
    return out;
}

std::u16string Utf8EncodeText(std::u16string_view text) {
    return FromAscii(EncodeHex(AnsiToUtf8(Ansi(text))));
}

std::u16string Utf8DecodeText(std::u16string_view text) {
    std::string bytes = DecodeHex(Ansi(text));
    return AnsiToWide(Utf8ToAnsi(bytes.substr(0, bytes.find('\0'))));
}

std::u16string Utf7EncodeText(std::u16string_view text) {
    return FromAscii(WideToUtf7(AnsiToWide(Ansi(text))));
}

std::u16string Utf7DecodeText(std::u16string_view text) {
    return AnsiToWide(Utf7ToAnsi(Ansi(text)));
}

std::u16string ImapUtf7EncodeText(std::u16string_view text) {
    return FromAscii(Utf16ToImapUtf7(AnsiToWide(Ansi(text))));
}

std::u16string ImapUtf7DecodeText(std::u16string_view text) {
    std::u16string wide;
    if (!ImapUtf7ToUtf16(Ansi(text), wide))
        return {};
    return AnsiToWide(WideToAnsi(wide));
}

std::u16string UcsEncodeText(std::u16string_view text) {
    std::u16string wide = AnsiToWide(Ansi(text));
    std::string bytes;
    for (char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return FromAscii(EncodeBase64Buffer(bytes));
}

std::u16string UcsDecodeText(std::u16string_view text) {
    std::string bytes = DecodeBase64Buffer(Ansi(text));
    std::u16string wide;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (unit == 0)
            break;
        wide += unit;
    }
    return AnsiToWide(WideToAnsi(wide));
}
