// Zip archives written, zip, RAR and tar archives read, through libarchive. Every
// path is absolute; nothing changes the process's current folder. Extraction
// refuses absolute names, ".." and links, and stops at the entry and size
// limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ArchiveLimits {
    uint64_t maxEntries = 100000;
    uint64_t maxTotalBytes = 16ull << 30;
};

class CZipDll {
  public:
    CZipDll() = default;
    virtual ~CZipDll() { Unload(); }

    bool LoadZip();
    bool LoadUnzip();
    void UnloadZip() { m_zip = false; }
    void UnloadUnzip() { m_unzip = false; }
    void Unload() {
        UnloadZip();
        UnloadUnzip();
    }

    // Archives the specifications, relative to baseFolder: a file name, or
    // "folder/*.*" (or "*.*") for a whole tree. True only when the archive
    // was written completely; a failed archive is removed.
    bool Zip(const std::filesystem::path& archive, const std::filesystem::path& baseFolder,
             const std::vector<std::string>& specs);
    // Extracts every file and folder into destination, overwriting. result
    // gets the number of entries extracted. False on any refused entry or
    // archive error (entries before it stay extracted).
    bool Unzip(const std::filesystem::path& archive, const std::filesystem::path& destination,
               int* result = nullptr, const ArchiveLimits& limits = {});

  private:
    bool m_zip = false;
    bool m_unzip = false;
};
