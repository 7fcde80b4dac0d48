#pragma once

// File-backed stand-in for the registry. A key path such as "SOFTWARE\Zanth Quorvel\Server"
// is a folder under the hive's root (machine keys: $ZQ_ETC, default /etc/zanthquorvel; user
// keys: ~/.config/zanthquorvel); the string values of a key live in the file "values" of
// its folder. Key and value names are matched without regard to case, as the registry does,
// and keep the spelling they were created with.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class RegistryHive { LocalMachine, CurrentUser };

// Folder that holds the hive's keys.
std::filesystem::path RegistryHiveRoot(RegistryHive hive);

// Folder of an existing key; nullopt when the key is missing or the path is not a valid key path
// (empty components, "." or "..", "/" or control characters).
std::optional<std::filesystem::path> FindRegistryKey(RegistryHive hive, std::string_view subKey);

// Creates the key with every missing parent; false when the path is invalid or creation fails.
bool CreateRegistryKey(RegistryHive hive, std::string_view subKey);

// nullopt when the key or the value is missing.
std::optional<std::string> QueryRegistryValue(RegistryHive hive, std::string_view subKey,
                                              std::string_view name);

// Stores the value in an existing key (never creates the key); the key's value file is
// replaced atomically. False when the key is missing or the write fails.
bool SetRegistryValue(RegistryHive hive, std::string_view subKey, std::string_view name,
                      std::string_view data);

// False when the key or the value is missing.
bool DeleteRegistryValue(RegistryHive hive, std::string_view subKey, std::string_view name);

} // namespace platform
