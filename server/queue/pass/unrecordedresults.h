// Recipient results a pass could not write to a message's status file (the
// disk was full), kept for the running process: the next pass starts from
// them instead of the older record, so a peer that took the message is not
// sent it again at every pass, nor is a failure forgotten. After a crash the
// record holds again, which allows at most one more copy.
#pragma once

#include <filesystem>
#include <vector>

#include "server/queue/store/queuestatus.h"

// The recipients as the pass left them, written (forgets what was kept) or not.
void KeepUnrecordedResults(const std::filesystem::path& status, const QueueStatus& message,
                           const std::vector<QueueRecipient>& recipients, bool recorded);
// Puts the results kept for this message over those just read from its record.
void ApplyUnrecordedResults(const std::filesystem::path& status, const QueueStatus& message,
                            std::vector<QueueRecipient>& recipients);
// The message is gone.
void ForgetUnrecordedResults(const std::filesystem::path& status);
