// Automatic start of the stand-alone server at login: an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/Zanth Quorvel.desktop" (~/.config without it).
#pragma once

#include <filesystem>

std::filesystem::path AutoStartEntryPath();

// Writes the entry that runs `executable /alone`; false when it cannot be
// written or the path cannot be put on an Exec line.
bool WriteAutoStartEntry(const std::filesystem::path& executable);

// Removes the entry; nothing when it does not exist.
void RemoveAutoStartEntry();

// The Dorvex executable of this process; built from ProgPath when the
// running image cannot be found.
std::filesystem::path ServerExecutablePath();
