#pragma once

#include <string>
#include <string_view>

// Conversions between the server's encodings. Wide text is UTF-16 held in
// std::u16string. Each result is cut at its first NUL. A byte of UTF-8 or
// ANSI text that begins no valid sequence becomes U+FFFD, so one stray byte
// never empties a whole value; malformed UTF-7 gives an empty result. A
// character the ANSI code page lacks becomes '?'.

std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf7ToWide(std::string_view text);
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);
std::string Utf7ToAnsi(std::string_view text);
// Text in the named character set (UTF-7, UTF-8 or any iconv knows) to ANSI;
// false for an unknown set or text not valid in it.
bool CharsetToAnsi(const std::string& charset, std::string_view text, std::string& out);

// Case folded for comparisons that ignore case, non-ASCII letters too
// ("\xC3\x9C" and "\xC3\xBC" fold alike in UTF-8): ANSI text in, ANSI out.
std::string FoldCase(std::string_view text);
