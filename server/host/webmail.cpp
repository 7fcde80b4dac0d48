#include "server/host/webmail.h"

#include <filesystem>
#include <system_error>

#include "common/folders.h"
#include "common/processsettings.h"
#include "common/strutil.h"

namespace fs = std::filesystem;

namespace {

bool IsKept(const fs::directory_entry& entry) {
    static const char* const folders[] = {"inc", "admininc", "smarty", "www", "old", "temp"};
    static const char* const files[] = {"default.htm", "default.html", "default.asp", "index.htm",
                                        "index.html",  "index.php",    "login.php"};
    std::error_code error;
    std::string name = ToLower(entry.path().filename().string());
    bool isFolder = entry.is_directory(error) && !entry.is_symlink(error);
    if (isFolder) {
        for (const char* kept : folders)
            if (name == kept)
                return true;
        return false;
    }
    for (const char* kept : files)
        if (name == kept)
            return true;
    return false;
}

// The web server's children run as a user of their own, and the server's
// umask keeps what it makes to itself: what they serve gets read access for
// all, a folder on their way the right to pass.
constexpr fs::perms ReadableByAll = fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms PassableByAll = fs::perms::group_exec | fs::perms::others_exec;

void OpenToWebServer(const fs::path& path) {
    std::error_code error;
    bool folder = fs::is_directory(fs::symlink_status(path, error));
    fs::permissions(path, folder ? ReadableByAll | PassableByAll : ReadableByAll, fs::perm_options::add,
                    error);
}

// Makes the folder when missing, open to the web server; an existing one keeps its mode.
bool EnsureServedFolder(const fs::path& folder) {
    std::error_code error;
    bool existed = fs::is_directory(folder, error);
    if (!EnsureDirectory(folder))
        return false;
    if (!existed)
        OpenToWebServer(folder);
    return true;
}

// Copies the tree and opens the copy to the web server.
void CopyServedTree(const fs::path& source, const fs::path& target) {
    CopyDirectoryTree(source, target);
    OpenToWebServer(target);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(target, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (!it->is_symlink(error))
            OpenToWebServer(it->path());
}

} // namespace

void UpgradeWebmailFolders() {
    std::error_code error;
    fs::path webmail = GetProgramFolder() / "webmail";
    fs::path oldCustomer = webmail / "customer";
    fs::path oldAdminCustomer = webmail / "admin" / "customer";
    if (!fs::is_directory(oldCustomer, error) && !fs::is_directory(oldAdminCustomer, error))
        return;
    fs::path www = webmail / "www";
    // The web server passes through the webmail folder to its document root.
    fs::permissions(webmail, PassableByAll, fs::perm_options::add, error);
    if (fs::is_directory(oldCustomer, error) && EnsureServedFolder(www))
        CopyServedTree(oldCustomer, www / "customer");
    if (fs::is_directory(oldAdminCustomer, error) && EnsureServedFolder(www) &&
        EnsureServedFolder(www / "admin"))
        CopyServedTree(oldAdminCustomer, www / "admin" / "customer");
    fs::path old = webmail / "old";
    if (!EnsureDirectory(old))
        return;
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(webmail, error))
        entries.push_back(entry);
    for (const fs::directory_entry& entry : entries) {
        if (IsKept(entry))
            continue;
        fs::path target = old / entry.path().filename();
        // An entry whose name is taken in "old" stays where it is.
        if (fs::exists(fs::symlink_status(target, error)))
            continue;
        fs::rename(entry.path(), target, error);
    }
}
