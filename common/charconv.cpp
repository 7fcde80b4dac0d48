#include "common/charconv.h"

#include "platform/codepage.h"

#include <clocale>
#include <cwctype>

#include <locale.h>

namespace {

template <typename Text> Text CutAtNul(Text text) {
    size_t nul = text.find(typename Text::value_type{});
    if (nul != Text::npos)
        text.resize(nul);
    return text;
}

template <typename View> View UpToNul(View text) {
    return text.substr(0, text.find(typename View::value_type{}));
}

} // namespace

std::u16string AnsiToWide(std::string_view text) {
    return CutAtNul(AnsiToUtf16Replacing(UpToNul(text)));
}

std::string WideToAnsi(std::u16string_view text) {
    std::string out;
    return Utf16ToAnsi(UpToNul(text), out) ? CutAtNul(out) : std::string();
}

std::u16string Utf8ToWide(std::string_view text) {
    return Utf8ToUtf16Replacing(UpToNul(text));
}

std::string WideToUtf8(std::u16string_view text) {
    return Utf16ToUtf8(UpToNul(text));
}

std::u16string Utf7ToWide(std::string_view text) {
    std::u16string out;
    return Utf7ToUtf16(UpToNul(text), out) ? CutAtNul(out) : std::u16string();
}

std::string AnsiToUtf8(std::string_view text) {
    return WideToUtf8(AnsiToWide(text));
}
std::string Utf8ToAnsi(std::string_view text) {
    return WideToAnsi(Utf8ToWide(text));
}
std::string Utf7ToAnsi(std::string_view text) {
    return WideToAnsi(Utf7ToWide(text));
}

bool CharsetToAnsi(const std::string& charset, std::string_view text, std::string& out) {
    std::string upper;
    for (char c : charset)
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper == "UTF-7") {
        std::u16string wide;
        if (!Utf7ToUtf16(text, wide))
            return false;
        out = WideToAnsi(wide);
        return true;
    }
    std::string utf8;
    if (!CharsetToUtf8(charset, text, utf8))
        return false;
    out = Utf8ToAnsi(utf8);
    return true;
}

std::string FoldCase(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text)
        ascii = ascii && c < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return out;
    }
    // The Unicode case mapping of the C.UTF-8 locale, whatever locale the
    // process runs in.
    static const locale_t Unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::u16string wide = AnsiToWide(text);
    for (char16_t& c : wide)
        if (c < 0xD800 || c > 0xDFFF)
            c = static_cast<char16_t>(Unicode ? ::towlower_l(c, Unicode) : std::towlower(c));
    return WideToAnsi(wide);
}
