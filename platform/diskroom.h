#pragma once

#include <cstdint>
#include <filesystem>

// Whether the file system of path has room for a new file of bytes: blocks
// this process may take (root's include those kept for root) and an inode.
bool HasRoomFor(const std::filesystem::path& path, std::uint64_t bytes);
