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
// not; flag is the one the record was to carry. needed: a result among them
// must not be lost (a peer took the message); the rest (a deferral) is only
// kept so that the pass goes on from it, and needs no room kept in reserve.
void KeepUnrecordedResults(const std::filesystem::path& status, const QueueStatus& message, int32_t flag,
                           const std::vector<QueueRecipient>& recipients, bool recorded, bool needed);
// Puts the results kept for this message over those just read from its
// record; true when they hold one that must not be lost.
bool ApplyUnrecordedResults(const std::filesystem::path& status, const QueueStatus& message,
                            std::vector<QueueRecipient>& recipients);
// The message is gone.
void ForgetUnrecordedResults(const std::filesystem::path& status);
// Writes what is kept into the status files (the ordinary way, or into the
// reserve when it must not be lost), once no pass runs any more; the number
// of messages whose results that must not be lost are still unrecorded.
size_t RecordUnrecordedResults();
