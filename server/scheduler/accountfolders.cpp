#include "server/scheduler/accountfolders.h"

#include "common/accounts/mailboxfolders.h"
#include "common/accounts/userauthconfig.h"
#include "common/processsettings.h"
#include "common/safepath.h"

namespace fs = std::filesystem;

std::optional<fs::path> AccountFolder(const fs::path& root, const UserRecord& user) {
    std::string name = MailboxFolderName(user.name, user.domain);
    if (name.empty())
        return std::nullopt;
    return SafeJoin(root, name);
}

std::string AccountAddress(const UserRecord& user) {
    return user.name + "@" + (user.domain.empty() ? GetPrimaryDomain() : user.domain);
}

bool IsRealFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

bool DeleteAccountTree(const fs::path& root, const fs::path& folder) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error)))
        return true;
    if (!IsRealFolder(folder))
        return false;
    fs::path realRoot = fs::canonical(root, error);
    if (error)
        return false;
    fs::path realFolder = fs::canonical(folder, error);
    if (error || realFolder == realRoot || realFolder.parent_path() != realRoot)
        return false;
    fs::remove_all(realFolder, error);
    return !error;
}
