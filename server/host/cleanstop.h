// The mark of a running server: made at start-up, removed by the clean
// shutdown once everything the run wrote is on disk. A start that finds it
// knows the last run ended without that shutdown (a kill, a crash, a power
// cut), so totals kept in unsynced appends cannot be believed.
#pragma once

// Makes the mark (once per process); true when a mark of an earlier run was
// still there.
bool MarkServerRunning();
// Puts the run's writes on disk and removes the mark.
void MarkCleanStop();
// Counts the usage files of every account (mailbox and net store) and of
// every public mailbox again from their folders.
void RecountAllUsage();
