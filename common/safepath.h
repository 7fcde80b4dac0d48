#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The one place where a name from outside becomes part of a path.
//
// A safe name is non-empty, holds no '/' or '\', no control character
// (below 0x20 or 0x7F), is not ".." and does not begin with '.'.
bool IsSafeName(std::string_view name);

// folder/name when the name is safe and the result stays directly inside the
// folder; nullopt otherwise.
std::optional<std::filesystem::path> SafeJoin(const std::filesystem::path& folder, std::string_view name);
