#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The one place where a name from outside becomes part of a path.
//
// A safe name is non-empty, holds no '/' or '\', no control character
// (below 0x20 or 0x7F), is not ".." and does not begin with '.'.
bool IsSafeName(std::string_view name);

// folder/name when the name is safe and the result stays directly inside the
// folder; nullopt otherwise.
std::optional<std::filesystem::path> SafeJoin(const std::filesystem::path& folder, std::string_view name);

// A bare file name named by a client: letters, digits and ". _ - @ + , ="
// only (queue ids hold "," and "="), at most 255 bytes, not beginning with '.'.
bool IsPlainFileName(std::string_view name);

// The whole content of a regular file, opened without following a link at
// its last component; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFileNoFollow(const std::filesystem::path& path);
