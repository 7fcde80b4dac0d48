#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace platform {

struct AtomicWriteOptions {
    // "<target>.bak" then holds the previous version.
    bool keepBackup = false;
    // Mode of a target that does not exist yet; 0: what a plain create gives
    // (0666 less the umask). An existing target keeps its mode.
    mode_t newFileMode = 0;
    // A file that holds secrets: the target and its backup become newFileMode even when the
    // existing target is looser.
    bool forceMode = false;
};

// Writes the text to a temporary file in the target's folder, syncs it and renames it over the
// target, so readers see the old or the new content, never a part. False on any failure (the
// target is then unchanged).
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text,
                         const AtomicWriteOptions& options = {});

// Whether a file name is one of the temporaries a save makes beside its
// target ("<name>.~XXXXXX.tmp", "<name>.bak.~<pid>-<n>.tmp", and the names of
// earlier versions); a crash leaves them behind.
bool IsSaveTemporaryName(std::string_view fileName);

// Removes the save temporaries of the folder last changed before the time:
// what a crashed save left. The number removed.
int RemoveStaleSaveTemporaries(const std::filesystem::path& folder, std::filesystem::file_time_type before);

} // namespace platform
