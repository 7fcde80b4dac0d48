// An account's folders, named from its stored record.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct UserRecord;

// root/<mailbox folder name>; nullopt for a name that cannot be a folder.
std::optional<std::filesystem::path> AccountFolder(const std::filesystem::path& root, const UserRecord& user);
// name@domain, the primary domain when the record has none.
std::string AccountAddress(const UserRecord& user);
// Whether the path is a folder itself, not a link to one.
bool IsRealFolder(const std::filesystem::path& path);
// Deletes an account's folder tree. Only a real folder directly inside root
// (after resolving both) is deleted, never root itself; links inside the
// tree are removed, never followed. True when nothing of it is left.
bool DeleteAccountTree(const std::filesystem::path& root, const std::filesystem::path& folder);
