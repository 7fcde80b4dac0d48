#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Writes the text to a temporary file in the target's folder, syncs it and renames it over the
// target, so readers see the old or the new content, never a part. False on any failure (the
// target is then unchanged).
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text);

} // namespace platform
