#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Checks of text that comes from outside before it is stored or copied on.

// A whole decimal integer (an optional "-", then digits) that fits 64 bits; nullopt otherwise.
std::optional<int64_t> ParseWholeNumber(std::string_view text);

// Whether any byte is below 0x20 or is 0x7F.
bool HasControlBytes(std::string_view text);

// Whether any byte is 0x80 or above: text that is not plain ASCII.
bool HasEightBitBytes(std::string_view text);

// Whether the code point may stand in an XML 1.0 document (as text or as a
// character reference): tab, line feed, carriage return, and the characters
// from 0x20 on but the surrogates, 0xFFFE and 0xFFFF.
bool IsXmlChar(uint32_t c);

// The length, ';' included, of the character reference ("&#" and decimal
// digits or "&#x" and hexadecimal digits, any number of them, then ';') at
// the start of text, with the code point it names in value (kept above
// U+10FFFF once it grows past it, so nothing overflows); 0 when text starts
// with no such reference. Whether value is an XML character is the caller's.
size_t CharReferenceLength(std::string_view text, uint32_t& value);

// Whether the text is an IPv4 address in dotted-quad form or an IPv6 address.
bool IsIpAddress(std::string_view text);
// Whether the text is an IPv4 address in dotted-quad form.
bool IsIpv4Address(std::string_view text);
