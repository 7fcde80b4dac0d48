// The mark of a running server: made at start-up, removed by the clean
// shutdown once everything the run wrote is on disk. A start that finds it
// knows the last run ended without that shutdown (a kill, a crash, a power
// cut), so totals kept in unsynced appends cannot be believed.
#pragma once

#include <functional>

// Makes the mark (once per process); true when a mark of an earlier run was
// still there. The checks such a start owes (the queue's search for
// messages a crash cut off, the usage recount) run beside the open
// listeners; until they are done the mark stays, whatever the stop.
bool MarkServerRunning();
bool StartupChecksOwed();
void StartupChecksDone();
// Puts the run's writes on disk and removes the mark; false, with the reason
// in the system log, when the mark must stay for the next start.
bool MarkCleanStop();
// Counts the usage files of every account (mailbox and net store) and of
// every public mailbox again from their folders; false when it ended before
// the last one because stopped answered true.
bool RecountAllUsage(const std::function<bool()>& stopped = {});
