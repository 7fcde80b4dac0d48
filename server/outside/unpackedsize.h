// How far a file grows when a virus scanner takes it apart: every archive
// entry and every decompressed stream, at every level of nesting, read
// through libarchive without writing anything.
#pragma once

#include <cstdint>
#include <filesystem>

enum class UnpackedSize { Fits, TooLarge, TooDeep };

struct UnpackLimits {
    uint64_t bytes = 0;   // unpacked at all levels together
    uint64_t entries = 0; // archive entries at all levels together
    int depth = 0;        // archives and compressed streams inside one another
};

// TooLarge once the bytes or the entries pass their limits, TooDeep when
// archives or compressed streams lie deeper. A file that is no archive, or
// that cannot be read further, fits.
UnpackedSize MeasureUnpackedSize(const std::filesystem::path& file, const UnpackLimits& limits);
