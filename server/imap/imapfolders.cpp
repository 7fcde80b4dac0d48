// SELECT, EXAMINE, STATUS, CLOSE, CHECK, EXPUNGE and IDLE, and the leaving
// and expunging of the selected folder.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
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

// IDLE lasts at least 30 minutes (clients renew it every 29, RFC 2177) and
// tells the client every 2 minutes that it is still there. The environment
// values DORVEX_IMAP_IDLE_LIMIT_S and DORVEX_IMAP_IDLE_NOTICE_S shorten
// both for tests.
constexpr int IdleLimitSeconds = 1800;
constexpr int IdleNoticeSeconds = 120;
// How often the selected folder is looked at for changes.
constexpr int IdlePollSeconds = 2;

int IdleSetting(const char* name, int fallback) {
    if (const char* text = std::getenv(name)) {
        long value = std::strtol(text, nullptr, 10);
        if (value > 0 && value <= fallback)
            return static_cast<int>(value);
    }
    return fallback;
}

std::string BuildSelectResponse(const FolderIndex& index) {
    std::string out = "* FLAGS (\\Answered \\Flagged \\Deleted \\Draft \\Seen \\Recent)\r\n"
                      "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Draft \\Seen)] Limited\r\n";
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

bool CImapSession::ChangeEntryFlags(MessageEntry& entry,
                                    const std::function<void(std::uint32_t&, std::string&)>& change,
                                    const CMailboxLock* held) {
    // Every IMAP rename in a folder happens under this lock, so a name that
    // is the file's stays so until the rename below.
    std::optional<CMailboxLock> lock;
    if (!held)
        lock.emplace(m_selected.datPath);
    for (bool followed = false;; followed = true) {
        TakeFileLetters(entry);
        std::string name = entry.fileName;
        std::uint32_t flags = entry.flags;
        change(flags, name);
        std::error_code ec;
        if (name != entry.fileName ? m_names.Rename(m_selected.directory, entry.fileName, name)
                                   : fs::is_regular_file(m_selected.directory / entry.fileName, ec)) {
            entry.fileName = name;
            entry.flags = flags;
            return true;
        }
        // Another session renamed it since this one looked (its letters
        // decide again), or it has gone.
        if (followed || !FindEntryFile(entry))
            return false;
    }
}

bool CImapSession::FindEntryFile(MessageEntry& entry) {
    std::optional<std::string> found =
        m_names.Find(m_selected.directory, entry.uid, ReadMessageName(entry.fileName).stableId);
    if (!found || *found == entry.fileName)
        return false;
    entry.fileName = *found;
    return true;
}

bool CImapSession::FollowEntry(MessageEntry& entry, const CMailboxLock* held) {
    std::optional<CMailboxLock> lock;
    if (!held)
        lock.emplace(m_selected.datPath);
    std::error_code ec;
    if (!fs::is_regular_file(m_selected.directory / entry.fileName, ec) && !FindEntryFile(entry))
        return false;
    TakeFileLetters(entry);
    return true;
}

void CImapSession::TakeFileLetters(MessageEntry& entry) {
    // Recent is this session's own view, not a letter of the file.
    const std::uint32_t flags = (FlagsFromLetters(ReadMessageName(entry.fileName).letters) & ~FlagRecent) |
                                (entry.flags & FlagRecent);
    // Another session changed them: the client hears of it at its next sync.
    if ((flags ^ entry.flags) & ~static_cast<std::uint32_t>(FlagRecent))
        m_flagChanges.push_back(entry.uid);
    entry.flags = flags;
}

void CImapSession::FlagsReported(std::int32_t uid) {
    if (!m_flagChanges.empty())
        std::erase(m_flagChanges, uid);
}

void CImapSession::NoteFlagChanges(const SyncChanges& changes) {
    for (std::uint32_t n : changes.flagsChanged)
        m_flagChanges.push_back(m_index.entries[n - 1].uid);
}

std::string CImapSession::TakeFlagUpdates() {
    std::string out;
    if (m_flagChanges.empty())
        return out;
    std::sort(m_flagChanges.begin(), m_flagChanges.end());
    for (size_t i = 0; i < m_index.entries.size(); ++i) {
        const MessageEntry& entry = m_index.entries[i];
        if (entry.gone || !std::binary_search(m_flagChanges.begin(), m_flagChanges.end(), entry.uid))
            continue;
        out += "* " + std::to_string(i + 1) + " FETCH (UID " + std::to_string(entry.uid) + " FLAGS (" +
               FlagNames(entry.flags) + "))\r\n";
    }
    m_flagChanges.clear();
    return out;
}

std::string CImapSession::SyncSelected(const ViewSync& ask) {
    SyncChanges changes;
    SyncFolderIndex(m_selected.directory, m_selected.datPath, m_selected.section, m_index, !ask.expunges,
                    &changes, CanChangeFlags());
    std::string out;
    for (std::uint32_t n : changes.expunged)
        out += "* " + std::to_string(n) + " EXPUNGE\r\n";
    if (ask.counts || changes.added || !changes.expunged.empty())
        out += "* " + std::to_string(m_index.entries.size()) + " EXISTS\r\n";
    if (ask.counts || changes.added)
        out += "* " + std::to_string(m_index.recentCount) + " RECENT\r\n";
    NoteFlagChanges(changes);
    return ask.flags ? out + TakeFlagUpdates() : out;
}

bool CImapSession::RemoveDeleted(const MessageEntry& entry, std::int64_t& freedSize) {
    if (!(entry.flags & FlagDeleted))
        return false;
    const fs::path path = m_selected.directory / entry.fileName;
    std::int64_t size = 0;
    std::int32_t uid = 0;
    ParseMessageFileName(entry.fileName, size, uid);
    std::error_code ec;
    if (size <= 0)
        size = static_cast<std::int64_t>(fs::file_size(path, ec));
    if (ec || !fs::remove(path, ec))
        return false;
    freedSize += size;
    return true;
}

std::string CImapSession::ExpungeFolder(bool expunge, const SequenceSet* uidSet, bool leaving) {
    const bool mayChange = CanChangeFlags();
    if (!mayChange)
        return std::string();
    // Only messages the client was told of before this command go: those
    // the sync below announces are left for the next EXPUNGE.
    const std::int32_t told = leaving ? MaxMessageUid : m_index.highestUid;
    // Flags another session set count: the files' names as they are now.
    std::string out = expunge ? SyncSelected({.expunges = true}) : std::string();
    // Under the lock no other session renames a file between the look at
    // its name and its removal.
    CMailboxLock lock(m_selected.datPath);
    // Removals and their subtraction as one step for the quota checks.
    std::optional<CUsageLock> usage;
    if (expunge)
        usage.emplace(m_selected.usagePath);
    const std::uint32_t largest =
        m_index.entries.empty() ? 0 : static_cast<std::uint32_t>(m_index.entries.back().uid);
    std::int64_t freedSize = 0, freedCount = 0;
    for (MessageEntry& entry : m_index.entries) {
        if (entry.gone)
            continue;
        if (expunge && entry.uid <= told &&
            (!uidSet || InSequenceSet(static_cast<std::uint32_t>(entry.uid), *uidSet, largest))) {
            // The name is the file's as the sync listed it; one that went
            // since was renamed (its letters decide again) or removed.
            bool removed = RemoveDeleted(entry, freedSize);
            if (!removed && (entry.flags & FlagDeleted)) {
                if (!ChangeEntryFlags(
                        entry, [](std::uint32_t&, std::string&) {}, &lock)) {
                    entry.gone = true;
                    continue;
                }
                removed = RemoveDeleted(entry, freedSize);
            }
            if (removed) {
                ++freedCount;
                entry.gone = true;
                continue;
            }
        }
        // A message this session saw as new is no longer new for the others.
        if ((entry.flags & FlagRecent) && IsNewMessageName(entry.fileName))
            ChangeEntryFlags(
                entry, [](std::uint32_t&, std::string& name) { ClaimNewMessage(name); }, &lock);
    }
    if (freedCount)
        usage->Subtract(freedSize, freedCount);
    return out;
}

void CImapSession::CloseFolder(bool expunge) {
    if (m_state != ImapSelected)
        return;
    m_cacheUid = 0;
    m_cacheText.clear();
    m_cacheStructure.reset();
    ExpungeFolder(expunge, nullptr, true);
    m_state = ImapAuthenticated;
    m_selected = ImapFolder();
    m_readOnly = false;
    m_index = FolderIndex();
    m_names = CFolderNames();
    m_flagChanges.clear();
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
    m_names = CFolderNames();
    m_flagChanges.clear();
    SyncFolderIndex(m_selected.directory, m_selected.datPath, m_selected.section, m_index, false, nullptr,
                    CanChangeFlags());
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
    // The removed messages leave the view through the sync that follows;
    // the counts come once, unless they changed since.
    std::string lines = ExpungeFolder(true, uid ? &set : nullptr);
    lines += SyncSelected(
        {.expunges = true, .flags = true, .counts = lines.find(" EXISTS\r\n") == std::string::npos});
    SendResponse(lines + command.tag + " OK EXPUNGE completed.\r\n");
    return true;
}

bool CImapSession::OnIdle(const ImapCommand& command, bool) {
    static const int limit = IdleSetting("DORVEX_IMAP_IDLE_LIMIT_S", IdleLimitSeconds);
    static const int notice = IdleSetting("DORVEX_IMAP_IDLE_NOTICE_S", IdleNoticeSeconds);
    // IDLE takes no arguments: a client sending some does not mean this.
    if (!CImapArgs(command.args).AtEnd()) {
        SendResponse(command.tag + " BAD Error in IMAP command received by server.\r\n");
        return true;
    }
    SendResponse("+ entering idle mode\r\n");
    int waited = 0, sinceNotice = 0;
    for (;;) {
        if (m_state == ImapSelected) {
            std::string changes = SyncSelected({.expunges = true, .flags = true});
            if (!changes.empty())
                SendResponse(changes);
        }
        const int wait = std::max(1, std::min({IdlePollSeconds, notice - sinceNotice, limit - waited}));
        std::string line;
        try {
            CTimeoutScope scope(*this, wait);
            line = ReadRawLine(MaxImapLine);
        } catch (const CStringException& e) {
            if (std::string_view(e.what()) != "Receive timeout")
                throw;
            waited += wait;
            sinceNotice += wait;
            if (waited >= limit) {
                SendResponse("* BYE IDLE too long, disconnecting.\r\n");
                return false;
            }
            if (sinceNotice >= notice) {
                SendResponse("* OK Still here\r\n");
                sinceNotice = 0;
            }
            continue;
        }
        // DONE alone: a longer word beginning with it is a stray line.
        std::string word = line;
        TrimString(word, TrimRight, "\r\n");
        if (ToLower(word) == "done") {
            SendResponse(command.tag + " OK IDLE completed.\r\n");
            return true;
        }
        // Only DONE may answer the continuation: anything else ends IDLE as
        // a protocol error, as other servers answer it, and the rest of an
        // over-long line goes with it, never read as a command.
        while (!line.empty() && line.back() != '\n')
            line = ReadRawLine(MaxImapLine);
        SendResponse(command.tag + " BAD Expected DONE.\r\n");
        return true;
    }
}
