// The nightly maintenance: log rotation, statistics reset, backup, usage
// recounts and the SMS counter reset. Log rotation by size also runs on
// every other tick.
#pragma once

#include "common/threads.h"

// bySize: the per-tick form, which rotates only logs that reached the size
// limit and only when rotation by size is switched on.
void RotateLogFiles(bool bySize);
// The nightly reset: every counter but those of the FTP and VEXO services.
void ResetServiceStatistics();
void RunSystemBackup();
// Sums the quotas allotted to each domain's accounts into the domain records.
void RecalculateDomainStorage();
// Recounts every account's used mail and net-store space and its last visit.
void RecountMailboxUsage();
void ResetSmsCounters();
// All of them in their order, then the cleaning of the queue's work folders.
void RunNightlyPass(const CStopToken& stop);
