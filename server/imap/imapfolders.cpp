// SELECT, EXAMINE, STATUS, CLOSE, CHECK, EXPUNGE and IDLE, and the leaving
// and expunging of the selected folder.
#include <system_error>

#include "common/accounts/quota.h"
#include "common/stringexception.h"
#include "common/strutil.h"
#include "server/imap/imapmime.h"
#include "server/imap/imapsession.h"
#include "server/imap/imapstring.h"
#include "server/mailstore/mailboxstore.h"

namespace fs = std::filesystem;

namespace {

constexpr int IdleLimitSeconds = 600;
constexpr int IdlePollSeconds = 2;

std::string BuildSelectResponse(const FolderIndex& index) {
    std::string out = "* FLAGS (\\Answered \\Flagged \\Deleted \\Draft \\Seen \\Recent)\r\n"
                      "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Draft \\Seen)] \r\n";
    out += "* " + std::to_string(index.messageCount) + " EXISTS\r\n";
    out += "* " + std::to_string(index.recentCount) + " RECENT\r\n";
    for (size_t i = 0; i < index.entries.size(); ++i) {
        if (!(index.entries[i].flags & FlagSeen)) {
            std::string n = std::to_string(i + 1);
            out += "* OK [UNSEEN " + n + "] Message " + n + " is unseen.\r\n";
            break;
        }
    }
    out += "* OK [UIDNEXT " + std::to_string(index.uidNext) + "] Predicted valid\r\n";
    out += "* OK [UIDVALIDITY " + std::to_string(index.uidValidity) + "] UIDs valid\r\n";
    return out;
}

// The receive time-out of a socket for the life of this object.
class CTimeoutScope {
  public:
    CTimeoutScope(CTcpSocket& socket, int seconds) : m_socket(socket), m_saved(socket.GetTimeout()) {
        socket.SetTimeout(seconds);
    }
    ~CTimeoutScope() { m_socket.SetTimeout(m_saved); }
    CTimeoutScope(const CTimeoutScope&) = delete;
    CTimeoutScope& operator=(const CTimeoutScope&) = delete;

  private:
    CTcpSocket& m_socket;
    int m_saved;
};

} // namespace

bool CImapSession::RenameEntry(MessageEntry& entry, const std::string& newName, std::uint32_t newFlags) {
    if (newName == entry.fileName)
        return true;
    // Under the mailbox's lock: another session's listing sees the file
    // under one of its names, never under none.
    CMailboxLock lock(m_selected.datPath);
    if (!RenameNoReplace(m_selected.directory / entry.fileName, m_selected.directory / newName))
        return false;
    entry.fileName = newName;
    entry.flags = newFlags;
    return true;
}

bool CImapSession::FollowEntry(MessageEntry& entry) {
    CMailboxLock lock(m_selected.datPath);
    std::optional<std::string> name = FindMessageFile(m_selected.directory, entry.fileName);
    std::int64_t size = 0;
    std::int32_t uid = 0;
    if (!name)
        return false;
    std::string letters = ParseMessageFileName(*name, size, uid);
    if (uid != entry.uid)
        return false;
    // Another session changed its letters: take them as they are now.
    entry.flags = FlagsFromLetters(letters) | (entry.flags & FlagRecent);
    entry.fileName = *name;
    return true;
}

std::string CImapSession::SyncSelected(bool alwaysRecent) {
    SyncChanges changes;
    SyncFolderIndex(m_selected.directory, m_selected.datPath, m_selected.section, m_index, false, &changes);
    std::string out;
    for (std::uint32_t n : changes.expunged)
        out += "* " + std::to_string(n) + " EXPUNGE\r\n";
    if (alwaysRecent || changes.added || !changes.expunged.empty())
        out += "* " + std::to_string(m_index.messageCount) + " EXISTS\r\n";
    if (alwaysRecent || changes.added)
        out += "* " + std::to_string(m_index.recentCount) + " RECENT\r\n";
    return out;
}

std::string CImapSession::ExpungeFolder(bool expunge, const SequenceSet* uidSet) {
    std::string lines;
    const bool mayChange = CanChangeFlags();
    const std::uint32_t largest =
        m_index.entries.empty() ? 0 : static_cast<std::uint32_t>(m_index.entries.back().uid);
    std::uint32_t n = 1;
    for (size_t i = 0; i < m_index.entries.size();) {
        MessageEntry& entry = m_index.entries[i];
        fs::path path = m_selected.directory / entry.fileName;
        std::error_code ec;
        if (expunge && mayChange && (entry.flags & FlagDeleted) &&
            (!uidSet || InSequenceSet(static_cast<std::uint32_t>(entry.uid), *uidSet, largest)) &&
            fs::exists(path, ec)) {
            std::int64_t quotaSize = 0;
            std::int32_t uid = 0;
            ParseMessageFileName(entry.fileName, quotaSize, uid);
            if (quotaSize <= 0)
                quotaSize = static_cast<std::int64_t>(fs::file_size(path, ec));
            if (fs::remove(path, ec)) {
                SubtractUsage(m_selected.usagePath, quotaSize, 1);
                lines += "* " + std::to_string(n) + " EXPUNGE\r\n";
                m_index.entries.erase(m_index.entries.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
        }
        // A message this session saw as new is no longer new for the others.
        std::int64_t size = 0;
        std::int32_t uid = 0;
        if (mayChange && (entry.flags & FlagRecent) &&
            ParseMessageFileName(entry.fileName, size, uid).empty()) {
            std::string name = entry.fileName;
            AddFlagLetter(name, 'U');
            RenameEntry(entry, name, entry.flags);
        }
        ++n;
        ++i;
    }
    m_index.messageCount = static_cast<std::int32_t>(m_index.entries.size());
    return lines;
}

void CImapSession::CloseFolder(bool expunge) {
    if (m_state != ImapSelected)
        return;
    m_cacheUid = 0;
    m_cacheText.clear();
    m_cacheStructure.reset();
    ExpungeFolder(expunge, nullptr);
    m_state = ImapAuthenticated;
    m_selected = ImapFolder();
    m_readOnly = false;
    m_index = FolderIndex();
}

bool CImapSession::OnSelect(const ImapCommand& command, bool) {
    return SelectFolder(command, false);
}

bool CImapSession::OnExamine(const ImapCommand& command, bool) {
    return SelectFolder(command, true);
}

bool CImapSession::SelectFolder(const ImapCommand& command, bool readOnly) {
    CImapArgs args(command.args);
    std::string name;
    if (m_state < ImapAuthenticated || !args.ReadAString(name) || !args.AtEnd() || name.empty()) {
        ReplyError(command);
        return true;
    }
    if (!name.empty() && name[0] == '@')
        m_folders.RefreshPublicFolders();
    std::optional<ImapFolder> folder = m_folders.Resolve(name);
    if (!folder) {
        SendResponse(command.tag + " NO You have not enough right to this mailbox.\r\n");
        return true;
    }
    CloseFolder(false);
    if (!CFolderNamespace::Exists(*folder)) {
        SendResponse(command.tag + " NO The Folder is no exsist.\r\n");
        LogString(m_userName + "select folder " + name + " failure, folder not exsist.");
        return true;
    }
    m_selected = *folder;
    m_readOnly = readOnly;
    m_state = ImapSelected;
    m_index = FolderIndex();
    SyncFolderIndex(m_selected.directory, m_selected.datPath, m_selected.section, m_index, false);
    SendResponse(BuildSelectResponse(m_index) + command.tag +
                 (readOnly ? " OK [READ-ONLY] OK Examine completed.\r\n"
                           : " OK [READ-WRITE] OK SELECT completed.\r\n"));
    return true;
}

bool CImapSession::OnStatus(const ImapCommand& command, bool) {
    CImapArgs args(command.args);
    std::string name;
    std::vector<std::string> items;
    bool parsed = args.ReadAString(name) && args.ReadList(items) && args.AtEnd();
    std::optional<ImapFolder> folder = parsed ? m_folders.Resolve(name) : std::nullopt;
    if (m_state >= ImapAuthenticated && parsed && !folder) {
        SendResponse(command.tag + " NO You have not enough right to this mailbox.\r\n");
        return true;
    }
    if (m_state < ImapAuthenticated || !parsed) {
        ReplyError(command);
        return true;
    }
    if (!CFolderNamespace::Exists(*folder)) {
        SendResponse(command.tag + " NO The Folder is no exsist.\r\n");
        LogString(m_userName + "status folder " + name + " failure, folder not exsist.");
        return true;
    }
    FolderIndex index;
    SyncFolderIndex(folder->directory, folder->datPath, folder->section, index, false);
    std::string wanted;
    for (const std::string& item : items)
        wanted += " " + ToLower(item) + " ";
    std::string values;
    auto add = [&](const char* key, const char* word, std::uint64_t value) {
        if (wanted.find(std::string(" ") + key + " ") != std::string::npos)
            values += std::string(values.empty() ? "" : " ") + word + " " + std::to_string(value);
    };
    add("messages", "MESSAGES", static_cast<std::uint64_t>(index.messageCount));
    add("recent", "RECENT", static_cast<std::uint64_t>(index.recentCount));
    add("unseen", "UNSEEN", static_cast<std::uint64_t>(index.unseenCount));
    add("uidnext", "UIDNEXT", static_cast<std::uint64_t>(index.uidNext));
    add("uidvalidity", "UIDVALIDITY", index.uidValidity);
    SendResponse("* STATUS " + ImapString(name) + " (" + values + ")\r\n" + command.tag +
                 " OK STATUS completed.\r\n");
    return true;
}

bool CImapSession::OnClose(const ImapCommand& command, bool) {
    if (m_state != ImapSelected || !CImapArgs(command.args).AtEnd()) {
        ReplyError(command);
        return true;
    }
    // A folder opened read-only (or without the full right) is left as it is.
    CloseFolder(true);
    SendResponse(command.tag + " OK CLOSE completed.\r\n");
    return true;
}

bool CImapSession::OnCheck(const ImapCommand& command, bool) {
    if (m_state != ImapSelected || !CImapArgs(command.args).AtEnd()) {
        ReplyError(command);
        return true;
    }
    ExpungeFolder(false, nullptr);
    SendResponse(command.tag + " OK CHECK completed.\r\n");
    return true;
}

bool CImapSession::OnExpunge(const ImapCommand& command, bool uid) {
    CImapArgs args(command.args);
    SequenceSet set;
    bool valid = true;
    if (uid) {
        std::string text;
        valid = args.ReadAString(text) && ParseSequenceSet(text, set) && args.AtEnd();
    } else {
        valid = args.AtEnd();
    }
    if (m_state != ImapSelected || !valid) {
        ReplyError(command);
        return true;
    }
    if (!CanChangeFlags()) {
        // Nothing is removed: a client must not take that for done.
        SendResponse(command.tag + " NO You have not enough right to expunge this mailbox.\r\n");
        return true;
    }
    std::string lines = ExpungeFolder(true, uid ? &set : nullptr);
    lines += SyncSelected(true);
    SendResponse(lines + command.tag + " OK EXPUNGE completed.\r\n");
    return true;
}

bool CImapSession::OnIdle(const ImapCommand& command, bool) {
    SendResponse("+ entering idle mode\r\n");
    int waited = 0;
    for (;;) {
        if (m_state == ImapSelected) {
            std::string changes = SyncSelected(false);
            if (!changes.empty())
                SendResponse(changes);
        }
        std::string line;
        try {
            CTimeoutScope scope(*this, IdlePollSeconds);
            line = ReadRawLine(MaxImapLine);
        } catch (const CStringException& e) {
            if (std::string_view(e.what()) != "Receive timeout")
                throw;
            waited += IdlePollSeconds;
            if (waited >= IdleLimitSeconds)
                return false;
            continue;
        }
        if (line.size() >= 4 && ToLower(line.substr(0, 4)) == "done") {
            SendResponse(command.tag + " OK IDLE completed.\r\n");
            return true;
        }
    }
}
