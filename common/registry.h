#pragma once

// String values under the machine hive (HKEY_LOCAL_MACHINE). Key paths use "\" between
// their parts, e.g. "SOFTWARE\Zanth Quorvel\Server". None of these report failure.

#include <string>
#include <string_view>

// The value's data up to its first NUL; "" when the key or the value is missing.
std::string ReadRegistryString(std::string_view subKey, std::string_view valueName);

// Stores the text in an existing key; does nothing when the key is missing (never creates it).
void WriteRegistryString(std::string_view subKey, std::string_view valueName, std::string_view text);

// Removes the value; nothing when the key or the value is missing.
void DeleteRegistryValue(std::string_view subKey, std::string_view valueName);

// Creates the key with every missing parent when it does not exist yet.
void EnsureRegistryKey(std::string_view subKey);
