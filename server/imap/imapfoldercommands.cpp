// CREATE, DELETE, RENAME, SUBSCRIBE and UNSUBSCRIBE: the account's folder
// tree on disk and the folders' sections in its mailbox.dat.
#include <system_error>

#include "common/accounts/quota.h"
#include "common/strutil.h"
#include "platform/codepage.h"
#include "server/imap/folderindex.h"
#include "server/imap/imapsession.h"
#include "server/mailstore/mailboxstore.h"

namespace fs = std::filesystem;

namespace {

// The default folders every mailbox keeps; their subfolders are free.
bool IsProtectedFolder(const std::string& section) {
    const std::string lower = ToLower(section);
    return lower == "inbox" || lower == "sent" || lower == "draft" || lower == "trash" || lower == "spam";
}

bool HasSubfolders(const fs::path& directory) {
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code typeError;
        if (!name.empty() && name[0] != '.' && it->is_directory(typeError))
            return true;
    }
    return false;
}

// One name argument and nothing after it; a trailing "/" (a folder meant
// to hold others) is dropped. written gets the name as the client sent it,
// without that "/".
bool ReadFolderArgument(const ImapCommand& command, std::string& name, std::string* written = nullptr) {
    CImapArgs args(command.args);
    if (!args.ReadAString(name) || !args.AtEnd())
        return false;
    if (name.size() > 1 && name.back() == '/')
        name.pop_back();
    if (written)
        *written = name;
    TrimString(name, TrimBoth, " ");
    return !name.empty();
}

// A name a new folder may take as the client wrote it: no component with a
// blank at either end, no raw 8-bit byte, and modified UTF-7 as RFC 3501
// writes it. Such a name is refused, never changed into another one.
bool IsValidNewFolderName(std::string_view name) {
    for (const std::string& component : SplitString(name, "/")) {
        if (component.empty() || component.front() == ' ' || component.back() == ' ')
            return false;
        std::u16string decoded;
        if (!ImapUtf7ToUtf16(component, decoded) || Utf16ToImapUtf7(decoded) != component)
            return false;
    }
    return true;
}

std::string WireName(const std::string& section) {
    return ReplaceChar(section, '\\', '/');
}

} // namespace

bool CImapSession::SelectedWithin(const ImapFolder& folder) const {
    if (m_state != ImapSelected || m_selected.isPublic != folder.isPublic)
        return false;
    const std::string selected = ToLower(m_selected.section), target = ToLower(folder.section);
    return selected == target || selected.starts_with(target + "\\");
}

bool CImapSession::OnCreate(const ImapCommand& command, bool) {
    std::string name;
    std::string written;
    bool valid =
        ReadFolderArgument(command, name, &written) && name[0] != '@' && IsValidNewFolderName(written);
    std::optional<ImapFolder> folder = valid ? m_folders.Resolve(name) : std::nullopt;
    if (m_state < ImapAuthenticated || !valid || (folder && CFolderNamespace::Exists(*folder))) {
        ReplyError(command);
        return true;
    }
    if (!folder || folder->isPublic) {
        SendResponse(command.tag + " NO You have not enough right to write this mailbox.\r\n");
        return true;
    }
    // Missing parents are made too, each inside the account's tree.
    std::error_code ec;
    if (!fs::create_directories(folder->directory, ec) || ec) {
        LogString(m_userName + " Create folder " + folder->directory.string() + " failure!");
        SendResponse(command.tag +
                     WriteRefusal("CREATE " + WireName(folder->section) + ": the folder cannot be made",
                                  ec.value(), "Create folder failure."));
        return true;
    }
    SendResponse(command.tag + " OK \"" + WireName(folder->section) + "\" created.\r\n");
    return true;
}

bool CImapSession::OnDelete(const ImapCommand& command, bool) {
    std::string name;
    bool valid = ReadFolderArgument(command, name);
    std::optional<ImapFolder> folder = valid ? m_folders.Resolve(name) : std::nullopt;
    if (m_state >= ImapAuthenticated && (!folder || folder->isPublic)) {
        SendResponse(command.tag + " NO You have not enough right to this mailbox.\r\n");
        return true;
    }
    if (m_state < ImapAuthenticated || name[0] == '@' || !CFolderNamespace::Exists(*folder)) {
        ReplyError(command);
        return true;
    }
    if (SelectedWithin(*folder) && ToLower(m_selected.section) == ToLower(folder->section)) {
        SendResponse(command.tag + " NO Can not delete selected folder.\r\n");
        return true;
    }
    if (IsProtectedFolder(folder->section)) {
        SendResponse(command.tag + " NO Can not delete this folder.\r\n");
        return true;
    }
    // Every precondition is checked before the first message goes.
    if (HasSubfolders(folder->directory)) {
        LogString(m_userName + " Delete folder " + folder->directory.string() + " failure!");
        SendResponse(command.tag + " NO Deleted folder failure.\r\n");
        return true;
    }
    std::error_code ec;
    {
        // Removals and their subtractions as one step for the quota checks;
        // released before the folder index is touched.
        CUsageLock usage(folder->usagePath);
        for (const std::string& file : ListMessageFiles(folder->directory)) {
            const fs::path path = folder->directory / file;
            std::int64_t size = 0;
            std::int32_t uid = 0;
            ParseMessageFileName(file, size, uid);
            if (size <= 0)
                size = static_cast<std::int64_t>(fs::file_size(path, ec));
            if (fs::remove(path, ec))
                usage.Subtract(size, 1);
        }
    }
    // Hidden leftovers (an unfinished upload) go with the folder.
    fs::remove_all(folder->directory, ec);
    if (ec || fs::exists(folder->directory, ec)) {
        LogString(m_userName + " Delete folder " + folder->directory.string() + " failure!");
        SendResponse(command.tag + " NO Deleted folder failure.\r\n");
        return true;
    }
    DeleteFolderSection(folder->datPath, folder->section);
    SendResponse(command.tag + " OK DELETE completed.\r\n");
    return true;
}

bool CImapSession::OnRename(const ImapCommand& command, bool) {
    CImapArgs args(command.args);
    std::string oldName, newName;
    bool valid = args.ReadAString(oldName) && args.ReadAString(newName) && args.AtEnd() &&
                 IsValidNewFolderName(newName);
    TrimString(oldName, TrimBoth, " ");
    TrimString(newName, TrimBoth, " ");
    valid = valid && !oldName.empty() && !newName.empty() && oldName[0] != '@' && newName[0] != '@';
    if (m_state < ImapAuthenticated || !valid) {
        ReplyError(command);
        return true;
    }
    std::optional<ImapFolder> from = m_folders.Resolve(oldName), to = m_folders.Resolve(newName);
    if (!from || !to || from->isPublic || to->isPublic) {
        SendResponse(command.tag + " NO You have not enough right to this mailbox.\r\n");
        return true;
    }
    if (SelectedWithin(*from)) {
        SendResponse(command.tag + " NO Can not rename selected folder.\r\n");
        return true;
    }
    if (IsProtectedFolder(from->section)) {
        SendResponse(command.tag + " NO Can not rename this folder.\r\n");
        return true;
    }
    // Refused when the old folder is missing, the new name is taken or the
    // folder would move into itself. Missing parents are made, as CREATE
    // makes them.
    std::error_code ec;
    const bool movable = CFolderNamespace::Exists(*from) &&
                         !IsStrictlyBelow(to->directory, from->directory) && !fs::exists(to->directory, ec);
    if (movable)
        fs::create_directories(to->directory.parent_path(), ec);
    if (!movable || !RenameNoReplace(from->directory, to->directory)) {
        LogString(m_userName + " Rename folder " + oldName + " failure!");
        SendResponse(command.tag + " NO Rename folder failure.\r\n");
        return true;
    }
    // The folder's counters and those of the folders below it move along,
    // so their UIDs stay valid.
    const std::string oldPrefix = ToLower(from->section) + "\\";
    std::vector<std::string> sections;
    ListFolderSections(from->datPath, sections, false);
    for (const std::string& section : sections) {
        std::string moved;
        if (section == ToLower(from->section))
            moved = to->section;
        else if (section.starts_with(oldPrefix))
            moved = to->section + "\\" + section.substr(oldPrefix.size());
        else
            continue;
        MoveFolderSection(from->datPath, section, moved);
    }
    SendResponse(command.tag + " OK RENAME completed.\r\n");
    return true;
}

bool CImapSession::OnSubscribe(const ImapCommand& command, bool) {
    return SubscribeCommand(command, true);
}

bool CImapSession::OnUnsubscribe(const ImapCommand& command, bool) {
    return SubscribeCommand(command, false);
}

bool CImapSession::SubscribeCommand(const ImapCommand& command, bool subscribe) {
    std::string name;
    bool valid = ReadFolderArgument(command, name);
    if (m_state >= ImapAuthenticated && valid && name[0] == '@')
        m_folders.RefreshPublicFolders();
    std::optional<ImapFolder> folder = valid ? m_folders.Resolve(name) : std::nullopt;
    if (!folder) {
        SendResponse(command.tag + " NO You have not enough right to this mailbox.\r\n");
        return true;
    }
    if (m_state < ImapAuthenticated) {
        ReplyError(command);
        return true;
    }
    if (!CFolderNamespace::Exists(*folder)) {
        LogString(m_userName + (subscribe ? "Subscribe folder " + name + " failure. folder not exsist"
                                          : "Unsubscribe folder " + name + " failure, folder not exsist."));
        SendResponse(command.tag + " NO The Folder is no exsist.\r\n");
        return true;
    }
    // Subscriptions, public folders' included, live in the account's own mailbox.dat.
    const fs::path datPath = m_folders.MailboxDatPath();
    UpdateFolderInfo(datPath, folder->section,
                     [subscribe](FolderInfo& info) { info.subscribed = subscribe ? 1 : 0; });
    SendResponse(command.tag +
                 (subscribe ? " OK SUBSCRIBE completed.\r\n" : " OK UNSUBSCRIBE completed.\r\n"));
    return true;
}
