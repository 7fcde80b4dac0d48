#pragma once

#include <cstdint>
#include <filesystem>

// Whether the file system of the folder path has room for a new file of
// bytes and an inode: blocks this process may take (root's include those
// kept for root, and only what a write of that size could really get).
bool HasRoomFor(const std::filesystem::path& path, std::uint64_t bytes);
