#pragma once
// The mailbox store and message counts of its folders.

#include <filesystem>
#include <optional>
#include <string>

// Root of the mailbox store: system.cfg's mailstore, else program folder + "store".
std::filesystem::path GetMailStorePath();

// New and all messages of a folder and its sub-folders (to a bounded depth;
// symbolic links and hidden entries are passed over). False when the folder
// cannot be listed.
bool CountFolderMessages(const std::filesystem::path& folder, unsigned& newCount, unsigned& total);

// The folder of the mailbox that an IMAP-style name ("inbox", "Work/2024")
// names, matched without regard to case: nullopt for a name that is not a
// valid folder name, an empty path for one that does not exist.
std::optional<std::filesystem::path> ResolveMailFolder(const std::filesystem::path& mailbox,
                                                       const std::string& name);
