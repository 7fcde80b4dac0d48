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

} // namespace

void UpgradeWebmailFolders() {
    std::error_code error;
    fs::path webmail = GetProgramFolder() / "webmail";
    fs::path oldCustomer = webmail / "customer";
    fs::path oldAdminCustomer = webmail / "admin" / "customer";
    if (!fs::is_directory(oldCustomer, error) && !fs::is_directory(oldAdminCustomer, error))
        return;
    fs::path www = webmail / "www";
    if (fs::is_directory(oldCustomer, error)) {
        EnsureDirectory(www);
        CopyDirectoryTree(oldCustomer, www / "customer");
    }
    if (fs::is_directory(oldAdminCustomer, error)) {
        EnsureDirectory(www);
        EnsureDirectory(www / "admin");
        CopyDirectoryTree(oldAdminCustomer, www / "admin" / "customer");
    }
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
