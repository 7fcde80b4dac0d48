// A work folder of one content check in the queue's temp folder: a fresh
// name, made only by us, removed with everything in it when done. What an
// interrupted check leaves is removed by the queue's start-up clean-up.
#pragma once

#include <filesystem>
#include <string>

class CWorkFolder {
  public:
    // Up to 30 fresh names under folder; Path() is empty when none could be made.
    CWorkFolder(const std::filesystem::path& folder, const std::string& suffix = {});
    ~CWorkFolder();
    CWorkFolder(const CWorkFolder&) = delete;
    CWorkFolder& operator=(const CWorkFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// name joined to the folder when it is a plain file name (its last
// component, at most 200 bytes) that is not taken yet; else, or when name is
// empty, "part" + index + ".eml". A name taken already gets "part" + index +
// "_" in front, then "part" + index + "-" + n + "_" for the first free n.
std::filesystem::path UniquePartPath(const std::filesystem::path& folder, const std::string& name,
                                     size_t index);

// Writes a new file (never replacing one); false when it cannot be made.
bool WriteNewBinaryFile(const std::filesystem::path& path, const std::string& content);
