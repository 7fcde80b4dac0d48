#include "server/host/housekeeping.h"

#include <sys/stat.h>

#include <chrono>

#include "common/configfile.h"
#include "common/processsettings.h"
#include "platform/atomicwrite.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"

namespace fs = std::filesystem;

namespace {

// Taken when the program starts: temporaries older than this are no save of ours.
const fs::file_time_type ProcessStart = fs::file_time_type::clock::now();

const char* const GeneratedFolders[] = {"ldap",     "http",         "certs",
                                        "language", "SpamAssassin", "SpamAssassin/ruleset"};

std::string ShownName(const fs::path& file, const fs::path& program) {
    std::error_code error;
    fs::path relative = fs::relative(file, program, error);
    return MakeLogText(error || relative.empty() || relative.string().starts_with("..") ? file.string()
                                                                                        : relative.string());
}

// Clears the bits of other users (and of the group with groupToo).
void Protect(const fs::path& path, const fs::path& program, bool groupToo) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return;
    mode_t remove = groupToo ? 0077 : 0007;
    if ((st.st_mode & remove) == 0)
        return;
    if (::chmod(path.c_str(), st.st_mode & 07777 & ~remove) == 0)
        WriteLog(SystemLog, "Took the access of other users from %s: it holds secrets.",
                 ShownName(path, program).c_str());
}

void ProtectFolderFiles(const fs::path& folder, const fs::path& program, bool (*wanted)(const fs::path&),
                        int depth) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code status;
        if (entry.is_symlink(status))
            continue;
        if (entry.is_directory(status)) {
            if (depth > 0) {
                Protect(entry.path(), program, true);
                ProtectFolderFiles(entry.path(), program, wanted, depth - 1);
            }
        } else if (wanted(entry.path())) {
            Protect(entry.path(), program, true);
        }
    }
}

} // namespace

void RemoveCrashedSaveTemporaries() {
    fs::path program = GetProgramFolder();
    int removed = platform::RemoveStaleSaveTemporaries(program, ProcessStart);
    for (const char* folder : GeneratedFolders)
        removed += platform::RemoveStaleSaveTemporaries(program / folder, ProcessStart);
    if (removed > 0)
        WriteLog(SystemLog, "Removed %d temporary files left by interrupted saves.", removed);
}

void ProtectSecretFiles() {
    fs::path program = GetProgramFolder();
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(program, error))
        if (IsSecretConfigFile(entry.path().filename().string()))
            Protect(entry.path(), program, false);
    Protect(program / "ldap" / "slapd.conf", program, false);
    ProtectFolderFiles(
        program / "certs", program, [](const fs::path& p) { return p.extension() == ".key"; }, 0);
    fs::path backup = GetServerNames().backupFolder;
    if (backup.empty())
        backup = program / "backup";
    Protect(backup, program, true);
    ProtectFolderFiles(
        backup, program, [](const fs::path&) { return true; }, 1);
}
