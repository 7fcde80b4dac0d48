// STORE: flag changes of the selected folder's messages, made in the
// session's index and in the message files' names.
#include "common/strutil.h"
#include "server/imap/imapsession.h"
#include "server/imap/imapstring.h"
#include "server/imap/storeflags.h"

bool CImapSession::OnStore(const ImapCommand& command, bool uid) {
    CImapArgs args(command.args);
    std::string setText, item, value;
    SequenceSet set;
    std::uint32_t given = 0;
    if (m_state != ImapSelected) {
        ReplyError(command);
        return true;
    }
    bool valid = args.ReadAString(setText) && args.ReadAString(item) && args.ReadRest(value) &&
                 ParseSequenceSet(setText, set) && ParseStoreFlags(value, given);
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
    // A 0, a malformed set or an unknown item is a client's error.
    if (!valid) {
        SendResponse(command.tag + " BAD Error in IMAP command received by server.\r\n");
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
    std::string out = SyncForCommand(uid);
    if (!uid && !SequenceSetWithin(set, static_cast<std::uint32_t>(m_index.entries.size()))) {
        SendResponse(out + command.tag + " BAD Invalid message set.\r\n");
        return true;
    }
    std::string failures;
    // Messages of the set another session expunged, and those still there.
    size_t gone = 0, present = 0;
    CMailboxLock lock(m_selected.datPath);
    for (size_t i : EntriesInSet(m_index, set, uid)) {
        EndIfStopping();
        MessageEntry& entry = m_index.entries[i];
        const std::uint32_t seq = static_cast<std::uint32_t>(i + 1);
        const std::uint32_t number = uid ? static_cast<std::uint32_t>(entry.uid) : seq;
        // Applied to the letters the file has now, so a change another
        // session made meanwhile is kept.
        if (entry.gone ||
            !ChangeEntryFlags(
                entry,
                [&](std::uint32_t& flags, std::string& name) { ApplyStoreFlags(mode, given, flags, name); },
                &lock)) {
            std::error_code ec;
            if (entry.gone || !std::filesystem::exists(m_selected.directory / entry.fileName, ec)) {
                // Expunged by another session: left out, and announced by
                // the next sync that may renumber.
                entry.gone = true;
                ++gone;
                continue;
            }
            ++present;
            failures += "* NO Store the " + std::to_string(number) + " Message flags failure.\r\n";
            continue;
        }
        ++present;
        if (silent)
            continue;
        out += "* ";
        AppendDecimal(out, seq);
        out += " FETCH (";
        if (uid) {
            out += "UID ";
            AppendDecimal(out, entry.uid);
            out += ' ';
        }
        out += "FLAGS (";
        AppendFlagNames(out, entry.flags);
        out += "))\r\n";
        FlagsReported(entry.uid);
    }
    // A store that changed every message still there succeeded. Only one
    // by number that was to report flags and found none of its messages
    // left says so: there is nothing else to tell the client.
    if (gone && !present && !silent && !uid)
        failures += command.tag + " NO [EXPUNGEISSUED] Some of the messages no longer exist.\r\n";
    else if (!failures.empty())
        failures += command.tag + " NO STORE failed for some messages.\r\n";
    else
        failures = command.tag + " OK STORE completed.\r\n";
    SendResponse(out + failures);
    return true;
}
