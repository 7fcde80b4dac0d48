#include "server/queue/notices/mailbackup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "common/configfile.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/queue/store/groupcommit.h"
#include "server/queue/store/queuefiles.h"

namespace fs = std::filesystem;

namespace {
// Backups hold other people's mail: their folders are the owner's alone.
std::optional<fs::path> MakeSubfolder(const fs::path& parent, const std::string& name) {
    std::optional<fs::path> folder = SafeJoin(parent, name);
    if (!folder) {
        WriteLog(SystemLog, "refused backup folder name '%s'", name.c_str());
        return std::nullopt;
    }
    std::error_code error;
    if (::mkdir(folder->c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(*folder, error)))
        return std::nullopt;
    return folder;
}

std::string DatedFolderName(const std::string& format, const std::tm& local) {
    if (format.empty())
        return "mailbackup";
    char name[65];
    size_t length = std::strftime(name, sizeof name, format.c_str(), &local);
    // A result too long for its field (or none at all) falls back to the plain name.
    return length == 0 ? "mailbackup" : std::string(name, length);
}
} // namespace

bool StoreMailBackup(const fs::path& header, const fs::path& msg, const std::string& folderFormat,
                     bool byAddress, const std::string& address, bool byDirection, bool sent) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local))
        return false;
    fs::path root = GetServerNames().backupFolder;
    if (root.empty())
        root = GetProgramFolder() / "backup";
    std::error_code error;
    fs::create_directories(root, error);
    std::optional<fs::path> folder = MakeSubfolder(root, DatedFolderName(folderFormat, local));
    if (folder && byAddress && !address.empty())
        folder = MakeSubfolder(*folder, address);
    if (folder && byDirection)
        folder = MakeSubfolder(*folder, sent ? "sent" : "received");
    if (!folder)
        return false;
    std::optional<fs::path> target = SafeJoin(*folder, header.filename().string() + ".eml");
    if (!target)
        return false;
    // Written aside and renamed over the target: a copy is whole or absent.
    fs::path temporary = TemporaryNameFor(*target);
    ::unlink(temporary.c_str());
    std::string head = ReadFileText(header);
    if (head.empty() || !fs::is_regular_file(msg, error) || !WriteNewFile(temporary, head, msg))
        return false;
    if (!SyncFilesShared({temporary}) || std::rename(temporary.c_str(), target->c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
