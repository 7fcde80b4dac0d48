// The start-up's recount of the usage files after a run that did not stop
// cleanly (the files are those of quota.h).
#pragma once

// The server counts every usage file again while its services already run:
// until SetUsageRecountOwed(false), each file is counted again from its folder
// the first time it is checked (CheckUsageQuota, ReserveUsage,
// UpdateFolderUsage), so that no check believes totals whose last lines the
// crash may have lost.
void SetUsageRecountOwed(bool owed);
