// Folder syncs shared by writers that finish at nearly the same moment: a
// caller whose rename is done joins the next sync of that folder, so many
// messages become durable with one fsync of the folder instead of one each.
#pragma once

#include <filesystem>

// Returns once a sync of the folder that started after this call has
// finished; false when that sync failed.
bool SyncFolderShared(const std::filesystem::path& folder);
