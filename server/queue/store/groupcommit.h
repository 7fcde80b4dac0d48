// Durable steps of writers that finish at nearly the same moment. Only what
// was written is synced (the files' data and the folders whose names
// changed), never the whole filesystem: other programs' writes to the same
// disk do not delay mail. Each writer syncs its own files, and the journal
// gathers the syncs of writers waiting together into one commit; one thread
// syncs the folders for every writer waiting at that moment, so a folder
// many messages were renamed into is synced once for all.
#pragma once

#include <filesystem>
#include <vector>

// Returns once the data of each file and the names in each folder are on
// disk, by syncs started after this call; false when one of them failed
// (a file or folder that is gone counts as failed).
bool SyncFilesShared(const std::vector<std::filesystem::path>& files,
                     const std::vector<std::filesystem::path>& folders = {});
// The names in the folder (files made, renamed or removed there) on disk.
bool SyncShared(const std::filesystem::path& folder);
bool SyncShared(const std::vector<std::filesystem::path>& folders);
