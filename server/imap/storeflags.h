// What STORE does to one message: its marks and its file name's flag letters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class StoreMode { Replace, Add, Remove };

// The flags a STORE value names (\Recent and keywords are not stored);
// false when the value is not a flag list.
bool ParseStoreFlags(std::string_view value, std::uint32_t& flags);

// Applies the given flags to a message's marks and file name. A message
// that had flag letters keeps at least "U", so that it never turns new again.
void ApplyStoreFlags(StoreMode mode, std::uint32_t given, std::uint32_t& flags, std::string& fileName);
