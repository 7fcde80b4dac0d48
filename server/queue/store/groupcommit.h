// Durable steps of writers that finish at nearly the same moment. Only what
// was written is synced (the files' data and the folders whose names
// changed), never the whole filesystem: other programs' writes to the same
// disk do not delay mail. The syncs of one writer run at the same time (one
// after another, each would wait for a commit of its own), and the journal
// gathers the syncs of writers waiting together into one commit. A folder's
// sync is made once for every writer waiting for that folder at that moment,
// so a folder many messages were renamed into is synced once for all; syncs
// of different folders never wait for each other.
#pragma once

#include <filesystem>
#include <vector>

// Returns once the data of each file and the names in each folder are on
// disk, by syncs started after this call; false when one of them failed
// (a file or folder that is gone counts as failed). The files and the
// folders are synced at the same time: the names must have been made before
// the call, and neither counts for anything until both are on disk.
bool SyncFilesShared(const std::vector<std::filesystem::path>& files,
                     const std::vector<std::filesystem::path>& folders = {});
// The same with the files' descriptors, open since their writes.
bool SyncDescriptorsShared(const std::vector<int>& files,
                           const std::vector<std::filesystem::path>& folders = {});
// The names in the folder (files made, renamed or removed there) on disk.
bool SyncShared(const std::filesystem::path& folder);
bool SyncShared(const std::vector<std::filesystem::path>& folders);
