// Connects the store to the pass: installs the hook through which the store
// hands a new message to a delivery worker.
#pragma once

void InstallPassHooks();
