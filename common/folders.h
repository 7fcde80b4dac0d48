#pragma once

#include <filesystem>

// Creates the folder when missing (one level: the parent must exist); true
// when it exists afterwards.
bool EnsureDirectory(const std::filesystem::path& folder);

// Removes the folder and everything below it, going on past failures so that
// as much as possible goes; true when everything was removed. Symbolic links
// are removed, never followed.
bool DeleteDirectoryTree(const std::filesystem::path& folder);

// Copies the source tree into the target (created one level when missing),
// overwriting files of the same name and keeping the target's other files;
// true when everything was copied.
bool CopyDirectoryTree(const std::filesystem::path& source, const std::filesystem::path& target);
