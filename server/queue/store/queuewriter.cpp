#include "server/queue/store/queuewriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <iterator>

#include "common/configfile.h"
#include "server/foundation/logging.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/groupcommit.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/queuehooks.h"

namespace fs = std::filesystem;

namespace {
bool Exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}
} // namespace

std::vector<fs::path> StagedFinalNames(const StagedQueueMessage& staged) {
    if (staged.direct)
        return {staged.statusPath};
    return {staged.headerPath, staged.msgPath, staged.statusPath};
}

namespace {
// Takes the synced spool file as the msg file; taken tells that the name
// belongs to another message.
bool MoveSpoolInto(const fs::path& spool, const fs::path& target, bool& taken) {
    taken = false;
    if (::renameat2(AT_FDCWD, spool.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    taken = errno == EEXIST;
    return false;
}
} // namespace

bool StageQueueMessage(const fs::path& root, const QueueMessageSource& source, uint64_t size,
                       const QueueEnvelope& envelope,
                       const std::function<bool(const std::string&)>& isLocalDomain, StagedQueueMessage& out,
                       const DeliveryContext& context) {
    // The SMTP service may take mail before the queue process has made its
    // folders (a fresh program folder): make them rather than refuse it.
    if (!CreateQueueFolders(root))
        return false;
    std::time_t now = std::time(nullptr);
    bool direct = !context.commit;
    for (int attempt = 0; attempt < 30; ++attempt) {
        std::string id = MakeQueueStem(size);
        out =
            StagedQueueMessage{id, root / "status" / id, root / "header" / id, root / "msg" / id, direct, {}};
        if (Exists(out.statusPath) || Exists(TemporaryNameFor(out.statusPath)) || Exists(out.headerPath) ||
            Exists(out.msgPath))
            continue;
        auto written = [&](const fs::path& final) { return direct ? final : TemporaryNameFor(final); };
        int fd = -1;
        auto keep = [&] {
            out.written.push_back(std::make_shared<CFileDescriptor>(fd));
            fd = -1;
        };
        // The exclusive create (or rename) of the msg file claims the id.
        bool taken = false;
        bool ok = source.moveSpool ? MoveSpoolInto(source.spoolPath, written(out.msgPath), taken)
                  : source.msgFile.empty()
                      ? WriteNewFile(written(out.msgPath), source.bodyBuffer, source.spoolPath, &taken, &fd)
                      : WriteNewFile(written(out.msgPath), {}, source.msgFile, &taken, &fd);
        if (!ok && taken)
            continue;
        if (!ok)
            return false;
        keep();
        std::vector<bool> local;
        for (const auto& r : envelope.recipients) {
            auto at = r.find('@');
            local.push_back(at == std::string::npos || isLocalDomain(r.substr(at + 1)));
        }
        ok = source.headerFile.empty()
                 ? WriteNewFile(written(out.headerPath), source.headerText, {}, nullptr, &fd)
                 : WriteNewFile(written(out.headerPath), {}, source.headerFile, nullptr, &fd);
        if (ok)
            keep();
        // A direct message's files are synced together with its status
        // file's rename: start-up tells a cut-off write by this check.
        std::string intake;
        if (ok && direct) {
            intake = IntakeCheck(out.headerPath, out.msgPath);
            ok = !intake.empty();
        }
        ok = ok &&
             WriteNewFile(TemporaryNameFor(out.statusPath),
                          FormatStatusFile(id, static_cast<uint32_t>(now), size, envelope, local, intake), {},
                          nullptr, &fd);
        if (ok)
            keep();
        if (!ok) {
            DiscardQueueMessage(out);
            return false;
        }
        return true;
    }
    return false;
}

bool PublishQueueMessage(const StagedQueueMessage& staged) {
    // Header and msg are under their final names already. The status file
    // is renamed into place first and then the three files' data and names
    // are synced at once: one wait for the disk. Until that sync is over the
    // message counts for nothing (no reply, no worker); a crash during it
    // leaves a status file whose intake check start-up compares.
    if (!staged.direct)
        return false;
    // The descriptors kept since the writes; a moved spool file is opened here.
    const fs::path writtenFiles[] = {staged.msgPath, staged.headerPath, TemporaryNameFor(staged.statusPath)};
    std::vector<int> fds;
    std::vector<std::unique_ptr<CFileDescriptor>> reopened;
    bool ok = true;
    for (size_t i = 0; i < std::size(writtenFiles); ++i) {
        int fd = i < staged.written.size() ? staged.written[i]->Get() : -1;
        if (fd < 0) {
            reopened.push_back(
                std::make_unique<CFileDescriptor>(::open(writtenFiles[i].c_str(), O_RDONLY | O_CLOEXEC)));
            fd = reopened.back()->Get();
            ok = ok && fd >= 0;
        }
        fds.push_back(fd);
    }
    bool renamed = ok && RenameNew(TemporaryNameFor(staged.statusPath), staged.statusPath);
    ok = renamed &&
         SyncDescriptorsShared(fds, {staged.statusPath.parent_path(), staged.headerPath.parent_path(),
                                     staged.msgPath.parent_path()});
    if (!ok) {
        // Only what this call renamed: a name that existed belongs to another message.
        if (renamed)
            ::unlink(staged.statusPath.c_str());
        DiscardQueueMessage(staged);
    }
    return ok;
}

void DiscardQueueMessage(const StagedQueueMessage& staged) {
    for (const auto& final : {staged.headerPath, staged.msgPath, staged.statusPath})
        ::unlink(TemporaryNameFor(final).c_str());
    if (staged.direct) {
        ::unlink(staged.headerPath.c_str());
        ::unlink(staged.msgPath.c_str());
    }
}

bool StoreInQueue(const fs::path& root, const QueueMessageSource& source, uint64_t size,
                  const QueueEnvelope& envelope, const std::function<bool(const std::string&)>& isLocalDomain,
                  std::string& queueId, const DeliveryContext& context,
                  const std::function<bool(const std::string& queueId)>& beforePublish) {
    StagedQueueMessage staged;
    if (!StageQueueMessage(root, source, size, envelope, isLocalDomain, staged, context)) {
        WriteLog(QueueLog, "unable to store the message in the queue folder %s", root.c_str());
        return false;
    }
    if (beforePublish && !beforePublish(staged.queueId)) {
        DiscardQueueMessage(staged);
        return false;
    }
    // Inside a queue pass the new message is published with the pass's
    // record (a notice is then never lost nor sent twice by a crash).
    if (context.commit) {
        queueId = staged.queueId;
        return PublishOrStage(context, StagedFinalNames(staged));
    }
    if (!PublishQueueMessage(staged)) {
        WriteLog(QueueLog, "unable to store the message in the queue folder %s", root.c_str());
        return false;
    }
    queueId = staged.queueId;
    // Told once until a worker takes a message again: the message waits for
    // the next scan either way.
    static std::atomic<bool> failing{false};
    if (HandOnNewMessage(staged.statusPath, staged.headerPath, staged.msgPath))
        failing = false;
    else if (!failing.exchange(true))
        WriteLog(QueueLog, "Unable to create queue delivery thread.");
    return true;
}

bool QueueCopy(const DeliveryContext& context, const std::string& sender,
               const std::vector<std::string>& recipients, const fs::path& headerFile,
               const fs::path& msgFile, const std::function<bool(const std::string&)>& isLocalDomain) {
    std::error_code ec;
    uint64_t size = fs::file_size(headerFile, ec);
    size += ec ? 0 : fs::file_size(msgFile, ec);
    QueueMessageSource source;
    source.headerFile = headerFile;
    source.msgFile = msgFile;
    QueueEnvelope envelope;
    envelope.mailFrom = sender == NullSender ? "" : sender;
    envelope.recipients = recipients;
    StagedQueueMessage staged;
    if (!StageQueueMessage(GetQueueFolder(), source, size, envelope, isLocalDomain, staged, context)) {
        WriteLog(QueueLog, "unable to queue a copy of the message, queue folder: %s",
                 GetQueueFolder().c_str());
        return false;
    }
    return PublishOrStage(context, StagedFinalNames(staged));
}
