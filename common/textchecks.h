#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Checks of text that comes from outside before it is stored or copied on.

// A whole decimal integer (an optional "-", then digits) that fits 64 bits; nullopt otherwise.
std::optional<int64_t> ParseWholeNumber(std::string_view text);

// Whether any byte is below 0x20 or is 0x7F.
bool HasControlBytes(std::string_view text);
