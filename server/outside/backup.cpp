#include "server/outside/backup.h"

#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <filesystem>

#include "common/configfile.h"
#include "common/digests.h"
#include "common/folders.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/foundation/serverstate.h"
#include "server/outside/archive.h"

namespace fs = std::filesystem;

namespace {

const char* const ConfigurationFiles[] = {
    "system.cfg",  "service.cfg",   "filter.cfg",   "scheduler.cfg", "gateway.cfg",
    "monitor.cfg", "pubmbox.cfg",   "userauth.cfg", "mailgroup.cfg", "adminuser.cfg",
    "domain.cfg",  "antivirus.cfg", "dnscache.cfg", "smssetup.cfg",
};
const char* const LdapDataFolder = "ldap/data";

const char* const MailBackupSuffix = "_mail";

fs::path BackupFolder() {
    fs::path folder = GetServerNames().backupFolder;
    return folder.empty() ? GetProgramFolder() / "backup" : folder;
}

// Backups hold every secret of the server: folders of the owner alone.
bool EnsurePrivateFolder(const fs::path& folder) {
    if (!EnsureDirectory(folder))
        return false;
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, error);
    return true;
}

bool IsHidden(const fs::path& path) {
    return path.filename().string().starts_with(".");
}

// Archives are written under a hidden temporary name and renamed when
// complete, so that the backup folder never lists a half-written one.
bool ZipInPlace(CZipDll& zip, const fs::path& archive, const fs::path& base,
                const std::vector<std::string>& specs) {
    fs::path temporary = archive.parent_path() / ("." + archive.filename().string() + ".tmp");
    std::error_code error;
    if (!zip.Zip(temporary, base, specs) || !fs::is_regular_file(temporary, error)) {
        fs::remove(temporary, error);
        return false;
    }
    fs::rename(temporary, archive, error);
    if (error)
        fs::remove(temporary, error);
    return !error;
}

// Moves every file of the tree into the target tree, replacing files of the
// same name; a name that is a folder on one side and a file on the other
// stays where it is.
void MoveTree(const fs::path& from, const fs::path& to) {
    std::error_code error;
    EnsureDirectory(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
        fs::path target = to / entry.path().filename();
        fs::file_status status = entry.symlink_status(error);
        if (fs::is_directory(status)) {
            if (!fs::exists(fs::symlink_status(target, error)) ||
                fs::is_directory(fs::symlink_status(target, error)))
                MoveTree(entry.path(), target);
        } else if (fs::is_regular_file(status) && !fs::is_directory(fs::symlink_status(target, error))) {
            fs::rename(entry.path(), target, error);
        }
    }
}

// Configuration files go into place under their locks, so that no store
// reads a half-restored file or saves over the restored one.
void PlaceConfiguration(const fs::path& staging, const fs::path& programFolder) {
    std::error_code error;
    for (const char* name : ConfigurationFiles) {
        fs::path restored = staging / name;
        if (!fs::is_regular_file(fs::symlink_status(restored, error)))
            continue;
        CConfigEdit edit(name);
        // An archive of an older version may have kept a wider mode.
        fs::permissions(restored, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove,
                        error);
        fs::rename(restored, programFolder / name, error);
    }
    fs::path data = staging / LdapDataFolder;
    if (fs::is_directory(fs::symlink_status(data, error))) {
        EnsureDirectory(programFolder / "ldap");
        MoveTree(data, programFolder / LdapDataFolder);
    }
}

} // namespace

bool IsValidBackupNameFormat(const std::string& stampFormat) {
    static const std::string_view DateFields = "YymdHMSjUWuwbBaApI";
    if (stampFormat.empty() || stampFormat.size() > 63)
        return false;
    for (size_t i = 0; i < stampFormat.size(); ++i) {
        char c = stampFormat[i];
        if (c == '%') {
            if (++i == stampFormat.size() || DateFields.find(stampFormat[i]) == std::string_view::npos)
                return false;
        } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

std::string MakeBackupStamp(const std::string& stampFormat) {
    std::time_t now = std::time(nullptr);
    if (IsValidBackupNameFormat(stampFormat)) {
        std::tm local{};
        char buffer[128];
        if (localtime_r(&now, &local) &&
            std::strftime(buffer, sizeof buffer, stampFormat.c_str(), &local) > 0 && IsSafeName(buffer))
            return buffer;
    }
    return std::to_string(static_cast<unsigned long>(now));
}

bool BackupConfiguration(const std::string& stampFormat) {
    CZipDll zip;
    if (!zip.LoadZip())
        return false;
    fs::path folder = BackupFolder();
    EnsurePrivateFolder(folder);
    fs::path archive = folder / (MakeBackupStamp(stampFormat) + "_conf.zip");
    std::vector<std::string> specs(std::begin(ConfigurationFiles), std::end(ConfigurationFiles));
    specs.push_back(std::string(LdapDataFolder) + "/*.*");
    return ZipInPlace(zip, archive, GetProgramFolder(), specs);
}

bool BackupMailStore(const std::string& stampFormat) {
    CZipDll zip;
    if (!zip.LoadZip())
        return false;
    fs::path folder = BackupFolder();
    EnsurePrivateFolder(folder);
    fs::path mailFolder = folder / (MakeBackupStamp(stampFormat) + MailBackupSuffix);
    if (!EnsurePrivateFolder(mailFolder))
        return false;
    std::error_code error;
    fs::path store = GetStoreFolder();
    bool all = true;
    fs::directory_iterator it(store, error);
    if (error)
        return false;
    // An empty mailbox folder gives an empty archive, not a failure.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code status;
        if (!fs::is_directory(it->symlink_status(status)) || IsHidden(it->path()))
            continue;
        fs::path archive = mailFolder / (it->path().filename().string() + ".zip");
        all &= ZipInPlace(zip, archive, it->path(), {"*.*"});
    }
    return all && !error;
}

namespace {

void AppendListEntry(std::string& list, const fs::path& file, const std::string& name) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return;
    if (!list.empty())
        list += ";";
    list += name + ":" + std::to_string(static_cast<unsigned long>(st.st_mtime));
}

// The archives of a mail backup folder, offered as "<folder>/<mailbox>.zip".
void AppendMailBackups(std::string& list, const fs::path& folder) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (fs::is_regular_file(entry.symlink_status(error)) && !IsHidden(entry.path()) &&
            ToLower(name).ends_with(".zip"))
            AppendListEntry(list, entry.path(), folder.filename().string() + "/" + name);
    }
}

} // namespace

std::string ListBackupFiles() {
    std::string list;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(BackupFolder(), error)) {
        if (IsHidden(entry.path()))
            continue;
        fs::file_status status = entry.symlink_status(error);
        if (fs::is_regular_file(status))
            AppendListEntry(list, entry.path(), entry.path().filename().string());
        else if (fs::is_directory(status) && entry.path().filename().string().ends_with(MailBackupSuffix))
            AppendMailBackups(list, entry.path());
    }
    return list;
}

namespace {

// A file of the backup folder's own listing, never a path out of it: a
// file of the folder, or "<stamp>_mail/<mailbox>.zip" of a mail backup.
std::optional<fs::path> BackupFilePath(const std::string& name) {
    std::optional<fs::path> path;
    size_t slash = name.find('/');
    if (slash == std::string::npos) {
        path = SafeJoin(BackupFolder(), name);
    } else {
        std::string folder = name.substr(0, slash);
        if (!folder.ends_with(MailBackupSuffix))
            return std::nullopt;
        if (std::optional<fs::path> mail = SafeJoin(BackupFolder(), folder))
            path = SafeJoin(*mail, name.substr(slash + 1));
    }
    std::error_code error;
    if (!path || !fs::is_regular_file(fs::symlink_status(*path, error)))
        return std::nullopt;
    return path;
}

// The mailbox folder a mail backup archive belongs to, "" for other names.
std::string MailboxOfArchive(const std::string& name) {
    size_t slash = name.find('/');
    if (slash == std::string::npos || !ToLower(name).ends_with(".zip"))
        return "";
    return name.substr(slash + 1, name.size() - slash - 1 - 4);
}

} // namespace

bool DeleteBackupFile(const std::string& name) {
    std::optional<fs::path> path = BackupFilePath(name);
    std::error_code error;
    return path && fs::remove(*path, error);
}

bool RestoreBackup(const std::string& name) {
    std::optional<fs::path> archive = BackupFilePath(name);
    if (!archive)
        return false;
    CZipDll zip;
    if (!zip.LoadUnzip())
        return false;
    // A mailbox's archive of a mail backup goes back into that mailbox; an
    // archive named "..._mail.zip" into the store root.
    std::string mailbox = MailboxOfArchive(name);
    bool toStore = !mailbox.empty() || (name.size() > 8 && ToLower(name).ends_with("_mail.zip"));
    fs::path destination = toStore ? GetStoreFolder() : GetProgramFolder();
    if (!mailbox.empty()) {
        std::optional<fs::path> folder = SafeJoin(destination, mailbox);
        if (!folder || !EnsureDirectory(*folder))
            return false;
        destination = *folder;
    }
    fs::path staging = destination / (".restore-" + RandomHex(6));
    std::error_code error;
    if (!fs::create_directory(staging, error))
        return false;
    fs::permissions(staging, fs::perms::owner_all, error);
    bool ok = zip.Unzip(*archive, staging);
    if (ok) {
        if (toStore)
            MoveTree(staging, destination);
        else
            PlaceConfiguration(staging, destination);
    }
    DeleteDirectoryTree(staging);
    return ok;
}
