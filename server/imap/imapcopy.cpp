// COPY: the selected messages copied into another folder, all or none.
#include <memory>
#include <system_error>

#include "common/accounts/quota.h"
#include "common/strutil.h"
#include "server/imap/imapmessage.h"
#include "server/imap/imapsession.h"
#include "server/mailstore/mailboxstore.h"
#include "server/mailstore/mailboxwriter.h"

namespace fs = std::filesystem;

namespace {

// Copies made so far; those not kept are removed when it goes, and those
// not yet named with it.
class CCopyBatch {
  public:
    ~CCopyBatch() {
        std::error_code ec;
        if (!m_kept)
            for (const fs::path& path : m_made)
                fs::remove(path, ec);
    }
    // Copies source to a hidden new file of folder, its data on disk.
    bool Copy(const fs::path& source, const fs::path& folder) {
        auto& file = m_files.emplace_back(std::make_unique<CMailboxFileWriter>(folder, DeliveryNamer(0)));
        return file->WriteFile(source) && file->Finish();
    }
    // Gives the k-th copy the first free name the namer gives (the folder
    // is synced once for all of them).
    bool Publish(size_t k, const MessageNamer& namer) {
        if (!m_files[k]->Publish(namer, false))
            return false;
        m_made.push_back(m_files[k]->Final());
        return true;
    }
    void Keep() { m_kept = true; }

  private:
    std::vector<std::unique_ptr<CMailboxFileWriter>> m_files;
    std::vector<fs::path> m_made;
    bool m_kept = false;
};

} // namespace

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
    struct Source {
        fs::path path;
        std::string name;
        std::int32_t uid;
        std::int64_t size;
        std::time_t internalDate;
    };
    std::vector<Source> sources;
    std::int64_t total = 0;
    const std::uint32_t largest = m_index.entries.empty()
                                      ? 0
                                      : (uid ? static_cast<std::uint32_t>(m_index.entries.back().uid)
                                             : static_cast<std::uint32_t>(m_index.entries.size()));
    for (size_t i = 0; i < m_index.entries.size(); ++i) {
        const MessageEntry& entry = m_index.entries[i];
        const std::uint32_t number =
            uid ? static_cast<std::uint32_t>(entry.uid) : static_cast<std::uint32_t>(i + 1);
        if (entry.gone || entry.fileName.empty() || !InSequenceSet(number, set, largest))
            continue;
        Source source{m_selected.directory / entry.fileName, entry.fileName, entry.uid, 0, 0};
        std::int32_t nameUid = 0;
        ParseMessageFileName(entry.fileName, source.size, nameUid);
        std::error_code ec;
        if (source.size <= 0)
            source.size = static_cast<std::int64_t>(fs::file_size(source.path, ec));
        if (ec) {
            // Gone since the last look: the copy cannot be whole.
            SendResponse(out + command.tag + " NO The message " + std::to_string(number) + " is gone.\r\n");
            return true;
        }
        // The copy keeps the message's internal date (its name begins with it).
        source.internalDate = MessageTime(source.path);
        total += source.size;
        sources.push_back(std::move(source));
    }
    if (sources.empty()) {
        SendResponse(out + command.tag + " OK  COPY completed.\r\n");
        return true;
    }
    // The whole copy must fit: nothing is copied when it would not.
    if (CheckUsageQuota(folder->usagePath, total, static_cast<std::int64_t>(sources.size()), nullptr, nullptr,
                        nullptr, nullptr, folder->isPublic) != 0) {
        SendResponse(out + command.tag + " NO error in quota.\r\n");
        return true;
    }
    CCopyBatch batch;
    bool copied = true;
    for (size_t k = 0; copied && k < sources.size(); ++k)
        copied = batch.Copy(sources[k].path, folder->directory);
    // The UIDs are taken and the copies placed in one locked step: no
    // session sees a higher UID in the target before these.
    SequenceSet sourceUids, targetUids;
    if (copied) {
        CMailboxLock lock(folder->datPath);
        const std::int32_t first =
            AllocateUids(lock, folder->datPath, folder->section, static_cast<std::int32_t>(sources.size()));
        copied = first > 0;
        for (size_t k = 0; copied && k < sources.size(); ++k) {
            const std::int32_t newUid = first + static_cast<std::int32_t>(k);
            copied = batch.Publish(k, [&] {
                // A copy is new in its folder (\Recent for the first session
                // there) and keeps its flags: no letters when it was only
                // unseen, else its letters and N.
                std::string name = MakeCopyFileName(sources[k].name, newUid, sources[k].internalDate);
                RemoveFlagLetter(name, 'U');
                RemoveFlagLetter(name, 'N');
                if (!ReadMessageName(name).letters.empty())
                    AddFlagLetter(name, 'N');
                return name;
            });
            sourceUids.push_back(
                {static_cast<std::uint32_t>(sources[k].uid), static_cast<std::uint32_t>(sources[k].uid)});
            targetUids.push_back({static_cast<std::uint32_t>(newUid), static_cast<std::uint32_t>(newUid)});
        }
    }
    // A copy the client may delete its source after must survive a crash.
    if (!copied || !SyncMailboxFolder(folder->directory)) {
        SendResponse(out + command.tag + " NO Error in Copy Message.\r\n");
        return true;
    }
    batch.Keep();
    AddUsage(folder->usagePath, total, static_cast<std::int64_t>(sources.size()));
    FolderInfo info;
    ReadFolderInfo(folder->datPath, folder->section, info);
    SendResponse(
        out + command.tag + " OK [COPYUID " + std::to_string(static_cast<std::uint32_t>(info.uidValidity)) +
        " " + FormatSequenceSet(sourceUids) + " " + FormatSequenceSet(targetUids) + "] COPY completed.\r\n");
    return true;
}
