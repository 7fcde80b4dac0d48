#include "common/charconv.h"

#include "platform/codepage.h"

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
