// Recipient results a pass could not write to a message's status file (the
// disk was full and the room kept in reserve used up), kept for the running
// process: the next pass starts from them instead of the older record, so a
// peer that took the message is not sent it again at every pass, nor is a
// failure forgotten. The stop writes them once more. After a crash the
// record holds again, which allows at most one more copy.
#pragma once

#include <filesystem>
#include <vector>

#include "server/queue/store/queuestatus.h"

// The recipients as the pass left them, written (forgets what was kept) or
// not; flag is the one the record was to carry.
void KeepUnrecordedResults(const std::filesystem::path& status, const QueueStatus& message, int32_t flag,
                           const std::vector<QueueRecipient>& recipients, bool recorded);
// Puts the results kept for this message over those just read from its record.
void ApplyUnrecordedResults(const std::filesystem::path& status, const QueueStatus& message,
                            std::vector<QueueRecipient>& recipients);
// The message is gone.
void ForgetUnrecordedResults(const std::filesystem::path& status);
// Writes what is kept into the status files (the ordinary way or into the
// reserve), once no pass runs any more; the number of messages still
// unrecorded.
size_t RecordUnrecordedResults();
