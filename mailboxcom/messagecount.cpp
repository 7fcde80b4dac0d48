// Message counts of a mailbox's folders, decided by the file names alone.
#include "mailboxcom/messagecount.h"

#include <sys/stat.h>

#include "common/accounts/mailboxfolders.h"
#include "common/accounts/passwords.h"
#include "common/accounts/recordfields.h"
#include "common/accounts/userauthconfig.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "common/systemconfig.h"
#include "mailboxcom/maildbinterface.h"
#include "server/mailstore/mailboxstore.h"

namespace fs = std::filesystem;

using recordfields::Cut;
using recordfields::EqualsNoCase;
using recordfields::ParseNumber;

namespace {

constexpr int MaxFolderDepth = 16;

// The entry of `folder` named `name`, compared without regard to case as the
// server's folder names are; never a symbolic link.
std::optional<fs::path> FindFolder(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    fs::path exact = folder / name;
    if (fs::symlink_status(exact, ec).type() == fs::file_type::directory)
        return exact;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (EqualsNoCase(entry.path().filename().string(), name) &&
            entry.symlink_status(ec).type() == fs::file_type::directory)
            return entry.path();
    }
    return std::nullopt;
}

// The flag letters are the piece after the UID, wherever the size pieces
// ("W=", "L=") that follow them stand; a name without ",S=" keeps its letters
// after its last dot.
bool IsSeenName(const std::string& name) {
    if (name.find(",S=") != std::string::npos)
        return ReadMessageName(name).letters.find('S') != std::string_view::npos;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    size_t i = dot + 1;
    while (i < name.size() && std::string_view("DFRTUW").find(name[i]) != std::string_view::npos)
        ++i;
    return i < name.size() && name[i] == 'S';
}

bool CountIn(const fs::path& folder, int depth, unsigned& newCount, unsigned& total) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return false;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') // also half-written messages
            continue;
        auto type = entry.symlink_status(ec).type();
        if (type == fs::file_type::directory) {
            unsigned subNew = 0, subTotal = 0;
            if (depth < MaxFolderDepth && CountIn(entry.path(), depth + 1, subNew, subTotal)) {
                newCount += subNew;
                total += subTotal;
            }
        } else if (type == fs::file_type::regular) {
            ++total;
            if (!IsSeenName(name))
                ++newCount;
        }
    }
    return true;
}

} // namespace

fs::path GetMailStorePath() {
    DirectorySettings dirs;
    CSystemConfig system;
    if (system.GetDirectories(dirs) && !dirs.mailstore.empty()) {
        fs::path store(ReplaceChar(dirs.mailstore, '\\', '/'));
        if (store.is_absolute())
            return store;
    }
    return GetProgramFolder() / "store";
}

bool CountFolderMessages(const fs::path& folder, unsigned& newCount, unsigned& total) {
    newCount = total = 0;
    return CountIn(folder, 0, newCount, total);
}

std::optional<fs::path> ResolveMailFolder(const fs::path& mailbox, const std::string& name) {
    auto parts = SplitString(name, "/", false);
    if (parts.empty() || parts.size() > MaxFolderDepth)
        return std::nullopt;
    for (const auto& part : parts)
        if (!IsSafeName(part))
            return std::nullopt;
    fs::path folder = mailbox;
    for (const auto& part : parts) {
        auto found = FindFolder(folder, part);
        if (!found)
            return fs::path(); // valid, but not there
        folder = *found;
    }
    return folder;
}

std::string CMailDBInterface::GetFolderMsgCount(const std::string& userArg, const std::string& domainArg,
                                                const std::string& passwordArg, const std::string& folders,
                                                int onlyNew) {
    std::string user = userArg.substr(0, 64), domain = domainArg.substr(0, 64);
    const std::string& password = passwordArg;
    if (user.empty() || password.empty())
        return "ERROR: user or password is empty";
    // Refused, never cut: a cut one would let its first characters in.
    if (password.size() > MaxPasswordLength)
        return "ERROR: user or password is failed";
    if (!IsValidUserName(user))
        return "ERROR: user is invalid";
    if (!domain.empty() && !IsValidDomainName(domain))
        return "ERROR: domain is invalid";
    UserRecord record;
    if (!CUserAuthConfig().GetUser(user, domain, record))
        return "ERROR: read user information failed";
    if (record.authtype == 1)
        return "ERROR: NT AUTH not support";
    if (!CheckMailboxPassword(record, password))
        return "ERROR: user or password is failed";

    // The mailbox is the stored account's, whatever spelling the caller used.
    std::string boxName = MailboxFolderName(record.name, record.domain);
    auto mailbox = SafeJoin(GetMailStorePath(), boxName);
    if (boxName.empty() || !mailbox)
        return "ERROR: read user information failed";
    std::string list = folders.empty() ? "inbox|sent|draft|trash|spam" : folders;
    std::string reply;
    for (const auto& piece : SplitString(list, "|", true)) {
        auto folder = ResolveMailFolder(*mailbox, piece);
        if (!folder)
            return "ERROR: folder is invalid";
        unsigned newCount = 0, total = 0;
        if (folder->empty() || !CountFolderMessages(*folder, newCount, total))
            newCount = total = 0;
        if (!reply.empty())
            reply += '|';
        reply +=
            onlyNew != 0 ? std::to_string(newCount) : std::to_string(newCount) + "/" + std::to_string(total);
    }
    return reply;
}
