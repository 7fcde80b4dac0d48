#include "common/textchecks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <string>

std::optional<int64_t> ParseWholeNumber(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

bool HasControlBytes(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

bool HasEightBitBytes(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return true;
    return false;
}

bool IsXmlChar(uint32_t c) {
    if (c < 0x20)
        return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

size_t CharReferenceLength(std::string_view text, uint32_t& value) {
    value = 0;
    if (text.substr(0, 2) != "&#")
        return 0;
    const bool hex = text.size() > 2 && text[2] == 'x';
    const size_t first = hex ? 3 : 2;
    size_t i = first;
    for (; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int digit = c >= '0' && c <= '9'          ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (digit < 0)
            break;
        value = std::min<uint32_t>(value * (hex ? 16 : 10) + static_cast<uint32_t>(digit), 0x110000);
    }
    if (i == first || i >= text.size() || text[i] != ';')
        return 0;
    return i + 1;
}

namespace {
bool IsAddressOfFamily(std::string_view text, int family) {
    // inet_pton's IPv4 form is the strict dotted quad: four decimal parts of at most 255.
    std::string address(text);
    unsigned char binary[sizeof(in6_addr)];
    return !address.empty() && address.find('\0') == std::string::npos &&
           ::inet_pton(family, address.c_str(), binary) == 1;
}
} // namespace

bool IsIpAddress(std::string_view text) {
    return IsAddressOfFamily(text, AF_INET) || IsAddressOfFamily(text, AF_INET6);
}

bool IsIpv4Address(std::string_view text) {
    return IsAddressOfFamily(text, AF_INET);
}
