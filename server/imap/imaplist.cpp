// LIST and LSUB: the account's own folders, then the public folders it may see.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "common/safepath.h"
#include "common/strutil.h"
#include "server/imap/folderindex.h"
#include "server/imap/imapsession.h"
#include "server/imap/imapstring.h"
#include "server/mailstore/mailboxstore.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MaxPattern = 1024;
constexpr int MaxFolderDepth = 32;

// IMAP wildcards over a whole name: "*" matches anything, "%" anything but
// the delimiter; letters compare without regard to case.
bool MatchesPattern(std::string_view name, std::string_view pattern) {
    const std::string n = ToLower(name), p = ToLower(pattern);
    // reach[j]: the first i characters of the name match the first j of the pattern.
    std::vector<char> reach(p.size() + 1, 0), next(p.size() + 1, 0);
    reach[0] = 1;
    for (size_t j = 1; j <= p.size() && (p[j - 1] == '*' || p[j - 1] == '%'); ++j)
        reach[j] = 1;
    for (size_t i = 1; i <= n.size(); ++i) {
        std::fill(next.begin(), next.end(), 0);
        for (size_t j = 1; j <= p.size(); ++j) {
            char c = p[j - 1];
            if (c == '*')
                next[j] = next[j - 1] || reach[j];
            else if (c == '%')
                next[j] = next[j - 1] || (reach[j] && n[i - 1] != '/');
            else
                next[j] = reach[j - 1] && c == n[i - 1];
        }
        reach.swap(next);
    }
    return reach[p.size()] != 0;
}

// What LIST needs of one folder directory: its subfolders and whether a
// message in it is new. Message files share the directory with the
// subfolders, so this is read from one pass over the names (no file is
// looked at) and kept, shared by every session, for as long as the
// directory's stamp stays: a LIST costs a stat per folder, whatever the
// folders hold.
struct FolderLook {
    FolderStamp stamp;
    bool hasNew = false;
    std::vector<std::string> subfolders;
};

constexpr size_t MaxKeptLooks = 20000;
std::mutex KeptLooksLock;
std::unordered_map<std::string, FolderLook> KeptLooks;

FolderLook ReadFolderLook(const fs::path& directory) {
    FolderLook look;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return look;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_LNK) {
            // A link may stand for a message, never for a folder.
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
                type = DT_REG;
        }
        if (type == DT_DIR && IsSafeName(name))
            look.subfolders.emplace_back(name);
        else if (type == DT_REG && !look.hasNew)
            look.hasNew = IsNewMessageName(name);
    }
    ::closedir(dir);
    return look;
}

FolderLook LookAtFolder(const fs::path& directory) {
    const FolderStamp stamp = SettledStamp(directory);
    if (stamp.Known()) {
        std::lock_guard guard(KeptLooksLock);
        auto it = KeptLooks.find(directory.native());
        if (it != KeptLooks.end() && it->second.stamp == stamp)
            return it->second;
    }
    FolderLook look = ReadFolderLook(directory);
    look.stamp = stamp;
    if (stamp.Known()) {
        std::lock_guard guard(KeptLooksLock);
        if (KeptLooks.size() >= MaxKeptLooks)
            KeptLooks.clear();
        KeptLooks[directory.native()] = look;
    }
    return look;
}

// The folders below directory, each level in name order with INBOX last,
// every level followed by the levels below it; inboxNew learns whether the
// top-level INBOX holds a new message.
void CollectFolders(const fs::path& directory, const std::string& prefix, int depth,
                    std::vector<std::string>& out, bool* inboxNew = nullptr) {
    if (depth > MaxFolderDepth)
        return;
    FolderLook look = LookAtFolder(directory);
    if (inboxNew && depth == 1 && ToLower(prefix) == "inbox/")
        *inboxNew = look.hasNew;
    std::vector<std::string>& names = look.subfolders;
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        bool inboxA = prefix.empty() && ToLower(a) == "inbox",
             inboxB = prefix.empty() && ToLower(b) == "inbox";
        return inboxA != inboxB ? inboxB : a < b;
    });
    for (const std::string& name : names)
        out.push_back(prefix + name);
    for (const std::string& name : names)
        CollectFolders(directory / name, prefix + name + "/", depth + 1, out, inboxNew);
}

} // namespace

std::vector<std::string> ListOwnFolders(const fs::path& mailboxFolder) {
    std::vector<std::string> folders;
    CollectFolders(mailboxFolder, "", 0, folders);
    return folders;
}

bool CImapSession::OnList(const ImapCommand& command, bool) {
    return ListCommand(command, false);
}

bool CImapSession::OnLsub(const ImapCommand& command, bool) {
    return ListCommand(command, true);
}

bool CImapSession::ListCommand(const ImapCommand& command, bool lsub) {
    CImapArgs args(command.args);
    std::string reference, pattern;
    if (m_state < ImapAuthenticated || !args.ReadAString(reference) || !args.ReadAString(pattern) ||
        !args.AtEnd() || pattern.size() > MaxPattern || reference.size() > MaxPattern) {
        ReplyError(command);
        return true;
    }
    const std::string word = lsub ? "LSUB" : "LIST";
    TrimString(reference, TrimBoth, " ");
    TrimString(pattern, TrimBoth, " ");
    if (pattern.empty()) {
        SendResponse("* " + word + " (\\Noselect) \"/\" \"\"\r\n" + command.tag + " OK " + word +
                     " completed.\r\n");
        return true;
    }
    while (!reference.empty() && reference.back() == '/')
        reference.pop_back();
    std::string full = reference.empty() ? pattern : reference + "/" + pattern;
    // The pattern may hold wildcards but no step out of the tree.
    bool allowed = reference.empty() || m_folders.Resolve(reference).has_value();
    for (const std::string& component : SplitString(full, "/")) {
        std::string probe = ReplaceChar(ReplaceChar(component, '*', 'x'), '%', 'x');
        allowed = allowed && (component.empty() || (probe != "." && probe != ".." && IsSafeName(probe)));
    }
    if (!allowed) {
        SendResponse(command.tag + " NO You have not enough right to this mailbox.\r\n");
        return true;
    }
    std::vector<std::string> folders;
    bool inboxNew = false;
    CollectFolders(m_folders.MailboxFolder(), "", 0, folders, &inboxNew);
    auto subscribed = [&](const std::string& name) {
        FolderInfo info;
        ReadFolderInfo(m_folders.MailboxDatPath(), ReplaceChar(name, '/', '\\'), info);
        return info.subscribed != 0;
    };
    // LSUB with "%": a folder that is not subscribed but holds a subscribed
    // one the pattern stops above is listed \Noselect (RFC 3501 6.3.9).
    std::vector<std::string> parents;
    if (lsub && full.find('%') != std::string::npos)
        for (const std::string& name : folders)
            for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
                if (MatchesPattern(name.substr(0, slash), full) && !MatchesPattern(name, full) &&
                    subscribed(name))
                    parents.push_back(ToLower(name.substr(0, slash)));
    std::string lines;
    for (const std::string& name : folders) {
        if (!MatchesPattern(name, full))
            continue;
        if (lsub && !subscribed(name)) {
            if (std::find(parents.begin(), parents.end(), ToLower(name)) != parents.end())
                lines += "* LSUB (\\Noselect) \"/\" " + ImapString(name) + "\r\n";
            continue;
        }
        bool marked = ToLower(name) == "inbox" && inboxNew;
        lines += "* " + word + " (" + (marked ? "\\Marked" : "") + ") \"/\" " + ImapString(name) + "\r\n";
    }
    if (reference.empty() && pattern.find('/') == std::string::npos) {
        m_folders.RefreshPublicFolders();
        for (const PublicMailboxAccess& access : m_folders.PublicFolders()) {
            std::string wire = CFolderNamespace::PublicWireName(access);
            auto directory = m_folders.PublicDirectory(access);
            std::error_code ec;
            if (!directory || !fs::is_directory(*directory, ec))
                continue;
            if (!MatchesPattern(wire, pattern) && !MatchesPattern(wire.substr(1), pattern))
                continue;
            if (lsub) {
                FolderInfo info;
                ReadFolderInfo(m_folders.MailboxDatPath(), wire, info);
                if (!info.subscribed)
                    continue;
            }
            lines += "* " + word + " (\\Noinferiors) \"/\" " + ImapString(wire) + "\r\n";
        }
    }
    SendResponse(lines + command.tag + " OK " + word + " completed.\r\n");
    return true;
}
