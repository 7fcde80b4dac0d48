// Syncs shared by writers that finish at nearly the same moment. One sync of
// a whole filesystem makes durable everything written to it before the sync
// started, so the writes and renames of many messages (queue files, mailbox
// files, status records) ride on one sync instead of one fsync per file.
#pragma once

#include <filesystem>
#include <vector>

// Returns once a sync of the filesystem holding the folder, started after
// this call, has finished; false when that sync reported a write error.
bool SyncShared(const std::filesystem::path& folder);
// SyncShared for each filesystem that holds one of the folders, once each.
bool SyncShared(const std::vector<std::filesystem::path>& folders);
