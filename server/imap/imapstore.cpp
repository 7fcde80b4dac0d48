// STORE: flag changes of the selected folder's messages, made in the
// session's index and in the message files' names.
#include "common/strutil.h"
#include "server/imap/imapsession.h"
#include "server/imap/storeflags.h"

std::string CImapSession::RefreshSelected() {
    // New files join the index at its end; files that went stay in place
    // until a command that may announce EXPUNGE.
    SyncChanges changes;
    SyncFolderIndex(m_selected.directory, m_selected.datPath, m_selected.section, m_index, true, &changes);
    return changes.added ? "* " + std::to_string(m_index.entries.size()) + " EXISTS\r\n" : std::string();
}

bool CImapSession::OnStore(const ImapCommand& command, bool uid) {
    CImapArgs args(command.args);
    std::string setText, item, value;
    SequenceSet set;
    std::uint32_t given = 0;
    bool valid = m_state == ImapSelected && args.ReadAString(setText) && args.ReadAString(item) &&
                 args.ReadRest(value) && ParseSequenceSet(setText, set) && ParseStoreFlags(value, given);
    item = ToLower(item);
    const bool silent = item.ends_with(".silent");
    if (silent)
        item.resize(item.size() - 7);
    StoreMode mode = StoreMode::Replace;
    if (item == "+flags")
        mode = StoreMode::Add;
    else if (item == "-flags")
        mode = StoreMode::Remove;
    else if (item != "flags")
        valid = false;
    if (!valid) {
        ReplyError(command);
        return true;
    }
    if ((given & FlagDeleted) && !CanChangeFlags()) {
        SendResponse(command.tag + " NO You have enough right to delete mail.\r\n");
        return true;
    }
    // A folder opened read-only, or a shared folder the user may only read.
    if (m_readOnly || m_selected.right > RightWrite) {
        SendResponse(command.tag + " NO [READ-ONLY] You have not enough right to change this mailbox.\r\n");
        return true;
    }
    std::string out = RefreshSelected();
    std::string failures;
    const std::uint32_t largest = m_index.entries.empty()
                                      ? 0
                                      : (uid ? static_cast<std::uint32_t>(m_index.entries.back().uid)
                                             : static_cast<std::uint32_t>(m_index.entries.size()));
    for (size_t i = 0; i < m_index.entries.size(); ++i) {
        MessageEntry& entry = m_index.entries[i];
        const std::uint32_t seq = static_cast<std::uint32_t>(i + 1);
        const std::uint32_t number = uid ? static_cast<std::uint32_t>(entry.uid) : seq;
        if (entry.gone || !InSequenceSet(number, set, largest))
            continue;
        std::uint32_t flags = entry.flags;
        std::string name = entry.fileName;
        ApplyStoreFlags(mode, given, flags, name);
        if (!RenameEntry(entry, name, flags)) {
            if (!silent)
                failures += "* NO Store the " + std::to_string(number) + " Message flags failure.\r\n";
            continue;
        }
        entry.flags = flags;
        if (!silent)
            out += "* " + std::to_string(seq) + " FETCH (" +
                   (uid ? "UID " + std::to_string(entry.uid) + " " : "") + "FLAGS (" +
                   FlagNames(entry.flags) + "))\r\n";
    }
    SendResponse(out + failures + command.tag + " OK STORE completed.\r\n");
    return true;
}
