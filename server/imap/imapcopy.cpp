// COPY: the selected messages copied into another folder, all or none of
// those still there.
#include <cerrno>
#include <system_error>

#include "common/accounts/quota.h"
#include "common/strutil.h"
#include "server/imap/copybatch.h"
#include "server/imap/imapmessage.h"
#include "server/imap/imapsession.h"
#include "server/mailstore/mailboxstore.h"
#include "server/queue/store/groupcommit.h"

namespace fs = std::filesystem;

bool CImapSession::OnCopy(const ImapCommand& command, bool uid) {
    CImapArgs args(command.args);
    std::string setText, target;
    SequenceSet set;
    bool parsed = args.ReadAString(setText) && args.ReadAString(target) && args.AtEnd();
    if (!parsed)
        target.clear();
    if (m_state != ImapSelected) {
        ReplyError(command);
        return true;
    }
    // A 0 or a malformed set is a client's error.
    if (setText.empty() || !ParseSequenceSet(setText, set)) {
        SendResponse(command.tag + " BAD Error in IMAP command received by server.\r\n");
        return true;
    }
    TrimString(target, TrimBoth, " ");
    if (!target.empty() && target[0] == '@')
        m_folders.RefreshPublicFolders();
    std::optional<ImapFolder> folder = target.empty() ? std::nullopt : m_folders.Resolve(target);
    if (!folder) {
        SendResponse(command.tag + " NO You have not enough right to write this mailbox.\r\n");
        return true;
    }
    if (!CFolderNamespace::Exists(*folder)) {
        SendResponse(command.tag + " NO [TRYCREATE] New Mailbox is not Exsist.\r\n");
        return true;
    }
    if (folder->right > RightWrite) {
        SendResponse(command.tag + " NO You have enough right to copy a mail to " + folder->name +
                     " mailbox.\r\n");
        return true;
    }

    std::string out = SyncForCommand(uid);
    if (!uid && !SequenceSetWithin(set, static_cast<std::uint32_t>(m_index.entries.size()))) {
        SendResponse(out + command.tag + " BAD Invalid message set.\r\n");
        return true;
    }
    // The sizes the quota is checked with come from the names (another
    // session's rename keeps them), so no file is read before the check.
    struct Source {
        size_t place;
        std::int64_t size;
        // The file's name when it was copied: its flags go with the copy.
        std::string name;
        std::time_t internalDate;
    };
    std::vector<Source> sources;
    std::int64_t total = 0;
    for (size_t i : EntriesInSet(m_index, set, uid)) {
        MessageEntry& entry = m_index.entries[i];
        if (entry.gone || entry.fileName.empty())
            continue;
        Source source{i, 0, {}, 0};
        std::int32_t nameUid = 0;
        ParseMessageFileName(entry.fileName, source.size, nameUid);
        std::error_code ec;
        if (source.size <= 0 && FollowEntry(entry))
            source.size = static_cast<std::int64_t>(fs::file_size(m_selected.directory / entry.fileName, ec));
        if (source.size <= 0 || ec)
            continue;
        total += source.size;
        sources.push_back(std::move(source));
    }
    // The whole copy must fit: nothing is copied when it would not. The
    // room is judged and taken in one step, so that deliveries and other
    // sessions cannot pass the quota beside it; it is given back unless the
    // copies are placed.
    std::vector<CUsageReservation> usage(1);
    if (int verdict = sources.empty()
                          ? 0
                          : ReserveFolderQuota(*folder, total, static_cast<std::int64_t>(sources.size()),
                                               usage.front());
        verdict != 0) {
        SendResponse(out + command.tag + QuotaRefusal(verdict, "error in quota."));
        return true;
    }
    const std::int64_t reservedSize = total;
    // Each message is copied from where it is now, with the flags its name
    // carries then; one expunged meanwhile is left out, the others are copied.
    CCopyBatch batch(folder->directory);
    std::vector<Source> copies;
    bool copied = true;
    // Whatever write fails first names the cause.
    std::string step = "the copies cannot be written";
    int error = 0;
    for (Source& source : sources) {
        EndIfStopping();
        MessageEntry& entry = m_index.entries[source.place];
        CCopyBatch::Result result = batch.CopyFile(m_selected.directory / entry.fileName);
        if (result == CCopyBatch::Result::Gone) {
            // Renamed by another session since the sync (its letters go with
            // the copy), or expunged. Every IMAP rename happens under this
            // lock: the name found stays the file's until it is copied.
            CMailboxLock lock(m_selected.datPath);
            if (FollowEntry(entry, &lock))
                result = batch.CopyFile(m_selected.directory / entry.fileName);
        }
        if (result == CCopyBatch::Result::Gone) {
            entry.gone = true;
            continue;
        }
        copied = result == CCopyBatch::Result::Made;
        if (!copied) {
            error = batch.Error();
            break;
        }
        source.name = entry.fileName;
        // The copy keeps the message's internal date (its name begins with it).
        source.internalDate = MessageTime(m_selected.directory / source.name);
        copies.push_back(std::move(source));
    }
    if (copied && !batch.SyncData()) {
        copied = false;
        error = batch.Error();
    }
    if (copied && copies.empty()) {
        SendResponse(out + command.tag + " OK  COPY completed.\r\n");
        return true;
    }
    // The UIDs are taken and the copies placed in one locked step: no
    // session sees a higher UID in the target before these.
    SequenceSet sourceUids, targetUids;
    total = 0;
    if (copied) {
        CMailboxLock lock(folder->datPath);
        errno = 0;
        const std::int32_t first =
            AllocateUids(lock, folder->datPath, folder->section, static_cast<std::int32_t>(copies.size()));
        if (first <= 0) {
            step = "the folder's UIDs cannot be recorded";
            error = errno;
        }
        copied = first > 0 && KeepUsage(usage, [&] {
                     for (size_t k = 0; copied && k < copies.size(); ++k) {
                         const Source& source = copies[k];
                         const std::int32_t newUid = first + static_cast<std::int32_t>(k);
                         copied = batch.Publish(k, [&] {
                             // A copy is new in its folder (\Recent for the first session
                             // there) and keeps its flags: no letters when it was only
                             // unseen, else its letters and N.
                             std::string name = MakeCopyFileName(source.name, newUid, source.internalDate);
                             RemoveFlagLetter(name, 'U');
                             RemoveFlagLetter(name, 'N');
                             if (!ReadMessageName(name).letters.empty())
                                 AddFlagLetter(name, 'N');
                             return name;
                         });
                         const auto sourceUid = static_cast<std::uint32_t>(m_index.entries[source.place].uid);
                         sourceUids.push_back({sourceUid, sourceUid});
                         targetUids.push_back(
                             {static_cast<std::uint32_t>(newUid), static_cast<std::uint32_t>(newUid)});
                         total += source.size;
                     }
                     if (!copied) {
                         step = "a copy cannot be put in place";
                         error = batch.Error();
                         return false;
                     }
                     // A copy the client may delete its source after must survive a crash.
                     errno = 0;
                     if (SyncShared(folder->directory))
                         return true;
                     step = "the folder cannot be synced";
                     error = errno;
                     return false;
                 });
    }
    if (!copied) {
        SendResponse(out + command.tag +
                     WriteRefusal("COPY to " + folder->name + ": " + step, error, "Error in Copy Message."));
        return true;
    }
    batch.Keep();
    // Messages expunged meanwhile were reserved for but not copied.
    if (copies.size() < sources.size())
        SubtractUsage(folder->usagePath, reservedSize - total,
                      static_cast<std::int64_t>(sources.size() - copies.size()));
    FolderInfo info;
    ReadFolderInfo(folder->datPath, folder->section, info);
    SendResponse(
        out + command.tag + " OK [COPYUID " + std::to_string(static_cast<std::uint32_t>(info.uidValidity)) +
        " " + FormatSequenceSet(sourceUids) + " " + FormatSequenceSet(targetUids) + "] COPY completed.\r\n");
    return true;
}
