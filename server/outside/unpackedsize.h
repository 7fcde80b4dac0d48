// How far a file grows when a virus scanner takes it apart: every archive
// entry and every decompressed stream, at every level of nesting, read
// through libarchive without writing anything.
#pragma once

#include <cstdint>
#include <filesystem>

enum class UnpackedSize { Fits, TooLarge, TooDeep };

// TooLarge once the bytes unpacked at all levels together pass limit,
// TooDeep when archives or compressed streams lie more than maxDepth levels
// deep. A file that is no archive, or that cannot be read further, fits.
UnpackedSize MeasureUnpackedSize(const std::filesystem::path& file, uint64_t limit, int maxDepth);
