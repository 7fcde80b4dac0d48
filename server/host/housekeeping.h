// Start-up housekeeping of the program folder: what a crash or an older
// version left behind.
#pragma once

#include <filesystem>

// Removes the temporaries of saves that a crash interrupted, in the program
// folder and the folders of the generated configuration; only files older
// than this process, so that a save running in another program stays whole.
void RemoveCrashedSaveTemporaries();

// Takes read access from other users on the files of the program folder that
// hold secrets (the secret settings files, the directory's configuration,
// private keys, backups), with a log line for each file changed.
void ProtectSecretFiles();
