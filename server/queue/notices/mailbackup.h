// The mail backup folder: copies of queued messages stored as .eml files.
#pragma once

#include <filesystem>
#include <string>

// Stores header and msg as <backup folder>/<dated folder>[/<address>][/sent or
// received]/<queue id>.eml. The dated folder is the local time formatted with
// folderFormat (strftime), or "mailbackup" when the format is empty. A later
// copy of the same message replaces the earlier one. False when a folder
// name is refused or cannot be made, or the copy cannot be written.
bool StoreMailBackup(const std::filesystem::path& header, const std::filesystem::path& msg,
                     const std::string& folderFormat, bool byAddress, const std::string& address,
                     bool byDirection, bool sent);
