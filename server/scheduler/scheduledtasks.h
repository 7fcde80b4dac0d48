// The administrators' scheduled tasks: a queue pass, ETRN, the purge of old
// mail and the handling of unused accounts. Each runs in its own thread and
// at most once at a time.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/threads.h"
#include "server/scheduler/schedulerconfig.h"

void SendMailTask(const ScheduleItem& item, const CStopToken& stop);
void SystemEtrnTask(const ScheduleItem& item, const CStopToken& stop);
void DeleteMailTask(const ScheduleItem& item, const CStopToken& stop);
void UnusedMailboxTask(const ScheduleItem& item, const CStopToken& stop);

// Deletes the message files of the folder tree last written at least days
// ago; count and bytes grow by what was deleted (a ",S=<size>" name tells
// the size). otherFolders walks only the sub-folders that are not the five
// standard ones and deletes no file lying in the folder itself. Links and
// hidden entries are left alone.
void PurgeOldMessages(const std::filesystem::path& folder, int days, int64_t now, int64_t& count,
                      int64_t& bytes, bool otherFolders);
