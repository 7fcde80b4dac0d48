#pragma once
// Text codecs for scripts: UTF-8 as hex, UTF-7 (RFC 2152), IMAP modified
// UTF-7 and base64 of UTF-16LE ("UCS"). Arguments and results are UTF-16, as
// scripts pass them; in between the text is in the ANSI code page.

#include <string>
#include <string_view>

std::string EncodeHex(std::string_view text);
// Two characters per byte; a lower-case letter counts its code minus 87, any
// other non-digit its own code, so only 0-9 and a-f are read as hex.
std::string DecodeHex(std::string_view text);
// UTF-7 of RFC 2152: set D, set O (but "\" and "~"), blank, tab, CR and LF
// directly, "+" as "+-", other runs in modified base64.
std::string WideToUtf7(std::u16string_view text);

std::u16string Utf8EncodeText(std::u16string_view text);
std::u16string Utf8DecodeText(std::u16string_view text);
std::u16string Utf7EncodeText(std::u16string_view text);
std::u16string Utf7DecodeText(std::u16string_view text);
std::u16string ImapUtf7EncodeText(std::u16string_view text);
std::u16string ImapUtf7DecodeText(std::u16string_view text);
std::u16string UcsEncodeText(std::u16string_view text);
std::u16string UcsDecodeText(std::u16string_view text);
