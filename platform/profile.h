#pragma once

// Private profile (.ini) files with the rules of the Windows profile functions: "[section]"
// lines, "key=value" lines, section and key names compared without regard to case, blanks
// around names and values ignored, a value enclosed in matching quotes loses them, lines
// starting with ";" are comments, and the first matching section and key win.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value of the key, cut to size - 1 characters (size 0 gives ""); the default, trimmed and
// cut the same way, when the file, the section or the key is missing.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue, std::size_t size);

// Changes the first matching key, adds it at the end of its section, or adds the section at the
// end of the file; nullopt as value deletes the key. New lines end in CR LF. The file is replaced
// atomically. False when the file cannot be written.
bool WriteProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::optional<std::string_view> value);

} // namespace platform
