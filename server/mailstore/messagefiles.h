// Reading a folder's message files as a whole: the directory listing every
// reader builds its view from, and what a stored file gives a client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One message file of a folder directory, as the directory lists it.
struct ListedMessageFile {
    std::string name;
    std::uint64_t inode = 0;
};

// The message files of a folder directory in directory order, read with one
// pass over the directory: hidden entries (a leading ".") and anything but
// regular files are not messages.
std::vector<ListedMessageFile> ListMessageDirectory(const std::filesystem::path& directory);

// A stored message file (wire form: a line that begins with "." carries one
// more, the text ends with CR LF "." CR LF) as its readers take it apart.
struct StoredMessageScan {
    std::int64_t bytes = 0;    // the file's size
    std::int64_t dotLines = 0; // lines that begin with ".", the terminator's included
    std::string tail;          // its last bytes (up to TailBytes)
    static constexpr size_t TailBytes = 11;
};
std::optional<StoredMessageScan> ScanStoredMessage(const std::filesystem::path& path);
// The same for a file of the open directory dirFd (no path walk per file).
std::optional<StoredMessageScan> ScanStoredMessageAt(int dirFd, const std::string& name);

// Renames a file of the open directory dirFd without replacing an existing
// one; false when `to` exists.
bool RenameNoReplaceAt(int dirFd, const std::string& from, const std::string& to);
