#include "admin/client/admintext.h"

#include "common/charconv.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool IsDirect(char16_t unit) {
    return (unit >= 0x20 && unit <= 0x7F) || unit == 0x09 || unit == 0x0A || unit == 0x0D;
}

int AlphabetValue(char c) {
    for (int i = 0; i < 64; ++i)
        if (kAlphabet[i] == c)
            return i;
    return 0;
}

} // namespace

std::string CutChars(std::string_view text, size_t capacity) {
    if (capacity == 0)
        return std::string(text);
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue; // inside a character
        if (chars == capacity - 1)
            return std::string(text.substr(0, i));
        ++chars;
    }
    return std::string(text);
}

std::string EncodeImapUtf7(std::u16string_view text) {
    std::string out;
    bool shifted = false;
    uint32_t bits = 0;
    int pending = 0;
    auto close = [&] {
        if (pending > 0)
            out += kAlphabet[(bits << (6 - pending)) & 0x3F];
        out += '-';
        shifted = false;
        bits = 0;
        pending = 0;
    };
    for (char16_t unit : text) {
        if (IsDirect(unit)) {
            if (shifted)
                close();
            out += static_cast<char>(unit);
            if (unit == u'&')
                out += '-';
            continue;
        }
        if (!shifted) {
            out += '&';
            shifted = true;
        }
        bits = (bits << 16) | unit;
        pending += 16;
        while (pending >= 6) {
            pending -= 6;
            out += kAlphabet[(bits >> pending) & 0x3F];
        }
        bits &= (1u << pending) - 1;
    }
    if (shifted)
        close();
    return out;
}

std::u16string DecodeImapUtf7(std::string_view text) {
    std::u16string out;
    bool shifted = false;
    bool justOpened = false;
    uint32_t bits = 0;
    int pending = 0;
    auto close = [&] {
        if (justOpened)
            out += u'&';
        else if (pending > 0 && bits != 0)
            out += static_cast<char16_t>(bits << (16 - pending));
        shifted = false;
        bits = 0;
        pending = 0;
    };
    for (char c : text) {
        if (!shifted) {
            if (c == '&') {
                shifted = true;
                justOpened = true;
            } else {
                out += static_cast<char16_t>(static_cast<unsigned char>(c));
            }
            continue;
        }
        if (c == '-') {
            close();
            continue;
        }
        justOpened = false;
        bits = (bits << 6) | static_cast<uint32_t>(AlphabetValue(c));
        pending += 6;
        if (pending >= 16) {
            pending -= 16;
            out += static_cast<char16_t>(bits >> pending);
            bits &= (1u << pending) - 1;
        }
    }
    if (shifted)
        close();
    return out;
}

std::string AnsiToImapUtf7(std::string_view text) {
    return EncodeImapUtf7(AnsiToWide(text));
}

std::string ImapUtf7ToAnsi(std::string_view text) {
    return WideToAnsi(DecodeImapUtf7(text));
}
