#include "server/host/backup.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "common/configfile.h"
#include "common/digests.h"
#include "common/folders.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/serviceconfig.h"
#include "common/strutil.h"
#include "server/foundation/serverstate.h"
#include "server/host/archive.h"
#include "server/host/ldapserver.h"

namespace fs = std::filesystem;

namespace {

const char* const ConfigurationFiles[] = {
    "system.cfg",  "service.cfg",   "filter.cfg",   "scheduler.cfg", "gateway.cfg",
    "monitor.cfg", "pubmbox.cfg",   "userauth.cfg", "mailgroup.cfg", "adminuser.cfg",
    "domain.cfg",  "antivirus.cfg", "dnscache.cfg", "smssetup.cfg",
};
const char* const LdapDataFolder = "ldap/data";

fs::path BackupFolder() {
    fs::path folder = GetServerNames().backupFolder;
    return folder.empty() ? GetProgramFolder() / "backup" : folder;
}

bool IsHidden(const fs::path& path) {
    return path.filename().string().starts_with(".");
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
        fs::rename(restored, programFolder / name, error);
    }
    fs::path data = staging / LdapDataFolder;
    if (fs::is_directory(fs::symlink_status(data, error))) {
        EnsureDirectory(programFolder / "ldap");
        MoveTree(data, programFolder / LdapDataFolder);
    }
}

} // namespace

int SuspendLdapServices() {
    if (IsRunning(RunningFlag::LdapCheckDaemon))
        StopLdapCheckDaemon();
    if (IsRunning(RunningFlag::LdapServer))
        StopLdapServer();
    return UnloadLdapDll();
}

bool ResumeLdapServices() {
    bool wasRunning = IsRunning(RunningFlag::LdapServer);
    LoadLdapDll();
    if (!wasRunning) {
        ServiceSettings settings;
        CServiceConfig services;
        if (services.GetService("ldap", settings) && settings.autorun == 1)
            StartLdapServer(settings);
    }
    return StartLdapCheckDaemon();
}

std::string MakeBackupStamp(const std::string& stampFormat) {
    std::time_t now = std::time(nullptr);
    if (!stampFormat.empty() && stampFormat.size() <= 63) {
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
    EnsureDirectory(folder);
    fs::path archive = folder / (MakeBackupStamp(stampFormat) + "_conf.zip");
    std::vector<std::string> specs(std::begin(ConfigurationFiles), std::end(ConfigurationFiles));
    specs.push_back(std::string(LdapDataFolder) + "/*.*");
    std::error_code error;
    return zip.Zip(archive, GetProgramFolder(), specs) && fs::is_regular_file(archive, error);
}

bool BackupMailStore(const std::string& stampFormat) {
    CZipDll zip;
    if (!zip.LoadZip())
        return false;
    fs::path folder = BackupFolder();
    EnsureDirectory(folder);
    fs::path mailFolder = folder / (MakeBackupStamp(stampFormat) + "_mail");
    if (!EnsureDirectory(mailFolder))
        return false;
    std::error_code error;
    fs::path store = GetStoreFolder();
    bool any = false, all = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(store, error)) {
        if (!fs::is_directory(entry.symlink_status(error)) || IsHidden(entry.path()))
            continue;
        fs::path archive = mailFolder / (entry.path().filename().string() + ".zip");
        fs::remove(archive, error);
        bool done = zip.Zip(archive, entry.path(), {"*.*"});
        any |= done;
        all &= done;
    }
    return any && all && !error;
}

std::string ListBackupFiles() {
    std::string list;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(BackupFolder(), error)) {
        if (!fs::is_regular_file(entry.symlink_status(error)) || IsHidden(entry.path()))
            continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0)
            continue;
        if (!list.empty())
            list += ";";
        list +=
            entry.path().filename().string() + ":" + std::to_string(static_cast<unsigned long>(st.st_mtime));
    }
    return list;
}

namespace {

// A file of the backup folder's own listing, never a path out of it.
std::optional<fs::path> BackupFilePath(const std::string& name) {
    std::optional<fs::path> path = SafeJoin(BackupFolder(), name);
    std::error_code error;
    if (!path || !fs::is_regular_file(fs::symlink_status(*path, error)))
        return std::nullopt;
    return path;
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
    bool toStore = name.size() > 8 && ToLower(name).ends_with("_mail.zip");
    fs::path destination = toStore ? GetStoreFolder() : GetProgramFolder();
    fs::path staging = destination / (".restore-" + RandomHex(6));
    std::error_code error;
    if (!fs::create_directory(staging, error))
        return false;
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
