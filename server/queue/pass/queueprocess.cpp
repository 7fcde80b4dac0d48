#include "server/queue/pass/queueprocess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "common/accounts/quota.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/foundation/queuestatistics.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/settingssnapshot.h"
#include "server/mailstore/mailboxwriter.h"
#include "server/queue/content/viruscheck.h"
#include "server/queue/delivery/hostlimit.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/notices/newmailnotices.h"
#include "server/queue/pass/deliverypool.h"
#include "server/queue/pass/firstpass.h"
#include "server/queue/pass/messagewatch.h"
#include "server/queue/pass/passhooks.h"
#include "server/queue/pass/placewait.h"
#include "server/queue/pass/queuesettings.h"
#include "server/queue/pass/roomwait.h"
#include "server/queue/pass/unrecordedresults.h"
#include "server/queue/servermail/systemmail.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/groupcommit.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/recordreserve.h"

namespace fs = std::filesystem;

namespace {
// Files in the mail store older than this are no write of this run.
const fs::file_time_type ProcessStart = fs::file_time_type::clock::now();

std::mutex WorkerLock;
std::condition_variable WorkersChanged;
int Workers = 0;

constexpr int MaxWorkers = 100;
constexpr int ScanInterval = 27;
// How long the start-up runs on after a stop (within the stop's wait for the
// queue process).
constexpr std::chrono::seconds StartupStopGrace{6};

bool Exists(const fs::path& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

class CClaim {
  public:
    explicit CClaim(const fs::path& status) : m_status(status), m_held(TryClaimQueueMessage(status)) {}
    ~CClaim() {
        if (m_held)
            ReleaseQueueMessage(m_status);
    }
    bool Held() const { return m_held; }

  private:
    fs::path m_status;
    bool m_held;
};

// Queue copies published by a commit are delivered at once, like a new message.
void StartPublishedMessages(const std::vector<fs::path>& files) {
    for (const auto& file : files) {
        if (file.parent_path().filename() != "status" || !Exists(file))
            continue;
        fs::path root = file.parent_path().parent_path();
        fs::path name = file.filename();
        StartDeliveryThread(file, root / "header" / name, root / "msg" / name);
    }
}

std::time_t AgeReference(const fs::path& status) {
    struct stat st {};
    if (::stat(status.c_str(), &st) == 0)
        return st.st_mtime;
    return static_cast<std::time_t>(std::strtoul(status.filename().c_str(), nullptr, 10));
}

// When a queued message was made. Its name starts with that time: every
// status update replaces the file, so the file's own times tell only when it
// was last written (and a restart's recovery would make every message it set
// back wait for a second scan).
std::time_t CreationTime(const fs::path& status, const struct stat& st) {
    const std::string name = status.filename().string();
    char* end = nullptr;
    unsigned long long made = std::strtoull(name.c_str(), &end, 10);
    if (end != name.c_str() && *end == '.' && made > 0)
        return static_cast<std::time_t>(made);
    return st.st_ctime;
}

// What became of a commit that RecordAndPublish was given.
enum class Published { Yes, NotRecorded, Pending };

// Records a commit in the status file, then publishes it: a crash after the
// record completes the publishing at start-up, one before it leaves nothing.
// NotRecorded, with the commit discarded, when the record could not be
// written; Pending when a file could not be put in place (the disk is
// full): the files still temporary stay listed on the first recipient, for
// the next record, pass or start to complete, and the message must stay.
Published RecordAndPublish(CQueueStatusFile& file, const QueueStatus& status,
                           std::vector<QueueRecipient>& recipients, CDeliveryCommit& commit) {
    if (!file.RecordCommit(status, recipients, commit)) {
        commit.Discard();
        return Published::NotRecorded;
    }
    std::vector<fs::path> published = commit.Files();
    std::vector<fs::path> replaced = commit.Replacements();
    bool ok = commit.Publish();
    std::vector<fs::path> leftCommits = ok ? std::vector<fs::path>() : StillTemporary(published);
    std::vector<fs::path> leftReplacements = ok ? std::vector<fs::path>() : StillTemporary(replaced, true);
    StartPublishedMessages(published);
    if (leftCommits.empty() && leftReplacements.empty())
        return Published::Yes;
    WriteLog(QueueLog, "unable to move a file of message[%s] into place, kept until there is room",
             status.queueid.c_str());
    QueueRecipient& first = recipients.front();
    first.commits.insert(first.commits.end(), leftCommits.begin(), leftCommits.end());
    first.replacements.insert(first.replacements.end(), leftReplacements.begin(), leftReplacements.end());
    return Published::Pending;
}

// Room enough for the next record of the status file: its text now, and
// each recipient's info at its longest, every character escaped.
size_t RecordRoomSize(CQueueStatusFile& file, const std::vector<QueueRecipient>& recipients) {
    return file.GetDoc().GetDoc().size() + recipients.size() * 1400 + 4096;
}

// A recipient whose delivery is recorded but whose files are not all in place yet.
bool PublishPending(const QueueRecipient& r) {
    return !r.commits.empty() || !r.replacements.empty();
}

// Puts in place what the record says was delivered and not yet published.
// What the disk still has no room for stays listed; false then.
bool CompletePending(std::vector<QueueRecipient>& recipients) {
    bool complete = true;
    for (auto& r : recipients) {
        std::vector<fs::path> commits(r.commits.begin(), r.commits.end());
        std::vector<fs::path> replacements(r.replacements.begin(), r.replacements.end());
        bool done = (commits.empty() || CompleteCommit(commits)) &&
                    (replacements.empty() || CompleteReplacements(replacements));
        StartPublishedMessages(commits);
        r.commits.clear();
        r.replacements.clear();
        if (done)
            continue;
        complete = false;
        for (const auto& left : StillTemporary(commits))
            r.commits.push_back(left.string());
        for (const auto& left : StillTemporary(replacements, true))
            r.replacements.push_back(left.string());
    }
    return complete;
}

// A status file that exists but cannot be parsed is no record the queue can
// act on: the message goes to the queue's corrupt folder with its files,
// logged once, and is neither delivered nor removed. The message files are
// linked there before the status file moves, so a crash at any step leaves
// the message whole in one place or the other.
void KeepCorruptMessage(const fs::path& status, const fs::path& header, const fs::path& msg) {
    const fs::path folder = status.parent_path().parent_path() / "corrupt";
    const std::string name = status.filename().string();
    bool ok = ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
    for (const auto& [file, suffix] : {std::pair{header, ".header"}, std::pair{msg, ".msg"}})
        ok = ok && (::link(file.c_str(), (folder / (name + suffix)).c_str()) == 0 || errno == EEXIST ||
                    errno == ENOENT);
    ok = ok && SyncShared(folder) && RenameNew(status, folder / (name + ".status")) &&
         SyncShared(std::vector<fs::path>{folder, status.parent_path()});
    if (!ok) {
        WriteLog(QueueLog, "unable to move message[%s] with an unreadable status file to %s", name.c_str(),
                 folder.c_str());
        return;
    }
    ::unlink(header.c_str());
    ::unlink(msg.c_str());
    WriteLog(QueueLog, "message[%s] has a status file that cannot be parsed, it is kept in %s", name.c_str(),
             folder.c_str());
}

bool Readable(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string Cut(std::string text, size_t width) {
    if (text.size() > width)
        text.resize(width);
    return text;
}
} // namespace

void IncrementQueueWorkers() {
    std::lock_guard guard(WorkerLock);
    ++Workers;
}

void DecrementQueueWorkers() {
    std::lock_guard guard(WorkerLock);
    if (Workers > 0)
        --Workers;
    WorkersChanged.notify_all();
}

namespace {
int GetQueueWorkers() {
    std::lock_guard guard(WorkerLock);
    return Workers;
}
} // namespace

bool WaitForQueueIdle(int timeoutMs) {
    std::unique_lock guard(WorkerLock);
    return WorkersChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [] { return Workers == 0; });
}

void RemoveQueuedMessage(const fs::path& status, const fs::path& header, const fs::path& msg) {
    ::unlink(status.c_str());
    ::unlink(header.c_str());
    ::unlink(msg.c_str());
}

bool SelectGoodRecipients(const std::vector<std::string>& good, std::vector<QueueRecipient>& recipients) {
    if (good.empty())
        return false;
    bool any = false;
    for (auto& r : recipients) {
        bool match = false;
        for (const auto& entry : good) {
            if (r.rcptto.find(entry) != std::string::npos || MatchWildcard(r.rcptto, entry, true, true)) {
                match = true;
                break;
            }
        }
        if (match)
            any = true;
        else
            r.result = RecipientState::Done;
    }
    return any;
}

namespace {
// waitFor receives the place the message waits for, when it does.
PassResult ProcessClaimedMessage(const fs::path& statusPath, const fs::path& header, const fs::path& msg,
                                 bool immediate, bool sendNow, std::string& waitFor) {
    std::time_t now = std::time(nullptr);
    std::time_t age = AgeReference(statusPath);
    auto unreadable = [&] {
        if (Readable(statusPath)) {
            KeepCorruptMessage(statusPath, header, msg);
            return PassResult::Unread;
        }
        return (age == 0 || now - age <= 432000) ? PassResult::Unread : PassResult::Finished;
    };

    CQueueStatusFile file(statusPath);
    if (!file.Load())
        return unreadable();
    DeliverySettings settings = GetSystemSettings().delivery;
    uint32_t retryInterval = RetryInterval(settings);
    uint32_t keepTime = QueueKeepTime(settings);
    uint32_t signKeepTime = MailSignKeepTime(settings);

    QueueStatus status;
    if (!file.ReadStatus(status))
        return unreadable();
    std::vector<QueueRecipient> recipients;
    if (!file.ReadRecipients(recipients))
        return unreadable();
    // A pass that stopped between recording a delivery and publishing its
    // files, or could not publish them for want of room: finish the
    // publishing, never deliver again. While the disk still has no room the
    // record stays as it is and nothing else is tried (a conversion half in
    // place is no message to send).
    if (!CompletePending(recipients)) {
        WriteLog(QueueLog, "message[%s] has delivered files that cannot be moved into place yet",
                 statusPath.filename().c_str());
        return PassResult::Kept;
    }
    // Results that must not be lost (a peer took the message) and that no
    // record holds yet.
    bool unrecordedNeeded = ApplyUnrecordedResults(statusPath, status, recipients);
    // Each result is recorded before the next recipient is tried: into the
    // room claimed for it before the message went to a peer, else the
    // ordinary way. A result that must not be lost and found no room goes
    // into the room kept in reserve, and when that is used up, in memory
    // until a record holds it. Any other (a deferral, a failure: the next
    // pass tries it again) is only kept in memory: the reserve is for those
    // that must not be lost.
    auto record = [&](const QueueStatus& flag, bool needed = false, CRecordRoom* room = nullptr) {
        needed = needed || unrecordedNeeded;
        bool recorded = file.UpdateRecipients(flag, recipients, room);
        if (!recorded && needed && file.SaveInReserve()) {
            WriteLog(QueueLog, "no room for the record of message[%s], written in the room kept in reserve",
                     status.queueid.c_str());
            recorded = true;
        }
        KeepUnrecordedResults(statusPath, status, flag.flag, recipients, recorded, needed);
        unrecordedNeeded = needed && !recorded;
        return recorded;
    };

    auto since = [&](uint32_t t) { return static_cast<int64_t>(now) - static_cast<int64_t>(t); };
    switch (status.flag) {
    case QueueFlagNew:
        if (!immediate && since(status.createtime) < ScanInterval)
            return PassResult::Kept;
        // First-pass checks that could not be made wait like a deferral,
        // but not past the keep time: then the message is returned.
        if (!immediate && status.retrytime > status.createtime && since(status.retrytime) < retryInterval &&
            since(status.createtime) < keepTime && !RoomReturned(statusPath))
            return PassResult::Kept;
        break;
    case QueueFlagRetry:
    case QueueFlagInProgress:
        // Claims keep concurrent passes apart, so a flag 2 found here is a
        // pass that ended abnormally: wait for the retry like flag 1.
        // One deferred only for want of room goes on once there is room.
        if (!immediate && since(status.retrytime) < retryInterval && !RoomReturned(statusPath))
            return PassResult::Kept;
        break;
    case QueueFlagHeld:
        if (since(status.createtime) < signKeepTime)
            return PassResult::Kept;
        break;
    default:
        break;
    }
    // This pass is the one it waited for, if it waited for a place.
    StopWaiting(statusPath);
    // A first pass tried again because its scan could not be made takes
    // the lane of such retries while its checks run, or waits for it
    // without a worker: they are the slow ones. One past its keep time is
    // returned without a scan, so it waits for no lane.
    std::optional<CScanLane> lane;
    if (status.flag == QueueFlagNew && status.retrytime > status.createtime &&
        since(status.createtime) < keepTime) {
        lane.emplace();
        if (!lane->Held()) {
            waitFor = ScanLanePlace;
            return PassResult::Kept;
        }
    }
    // The pass's mark; without it the results could not be recorded either.
    // A new message is not marked: its first record is its first result, and
    // checks that were interrupted (a crash, a scanner that failed) are made
    // again.
    bool firstPass = status.flag == QueueFlagNew;
    if (!firstPass && !file.Save())
        return PassResult::Kept;
    bool expired = since(status.createtime) >= keepTime ||
                   (status.flag == QueueFlagHeld && since(status.createtime) >= signKeepTime);

    WriteLog(QueueLog, status.flag == QueueFlagNew ? "new message[%s]" : "retry message[%s]",
             status.queueid.c_str());
    WriteLog(QueueLog, "bytes %lu from %s", static_cast<unsigned long>(status.mailsize),
             status.mailfrom.c_str());

    QueueStatus inProgress = status;
    inProgress.flag = QueueFlagInProgress;
    CMessageWatch watch(file, status, recipients, header, msg);
    // Returned unscanned: its notice quotes the header as a virus warning does.
    std::optional<AntiVirusSettings> unscanned;
    if (firstPass) {
        // One transaction: what the checks and the watch rules write goes
        // out only as SettleFirstPass lets it, recorded first.
        FirstPassMessage first = StartFirstPass(status, recipients, header, msg);
        RunFirstPassSteps(first);
        watch.FirstPassSteps(first);
        CDeliveryCommit& settled = SettleFirstPass(first);
        lane.reset();
        bool writes = !settled.Files().empty() || !settled.Replacements().empty();
        // Checks that ran into the keep time return the message now.
        if (first.state == FirstPassState::Waiting && !expired)
            expired = static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(status.createtime) >=
                      keepTime;
        if (first.state == FirstPassState::Waiting && !expired) {
            file.UpdateRecipients(status, recipients); // flag 0 and the time of this try
            WriteLog(QueueLog, "end message[%s]", status.queueid.c_str());
            return PassResult::Kept;
        }
        if (first.state == FirstPassState::Waiting && first.filterEnded)
            first.state = FirstPassState::Finished;
        if (first.state == FirstPassState::Finished) {
            // Recorded as done, so that a crash after the record never makes
            // the pass (and its notices) again.
            QueueStatus done = status;
            done.flag = QueueFlagRetry;
            for (auto& r : recipients)
                r.result = RecipientState::Done;
            Published published = writes ? RecordAndPublish(file, done, recipients, settled) : Published::Yes;
            if (published == Published::NotRecorded)
                WriteLog(QueueLog, "unable to record the notices of message[%s]", status.queueid.c_str());
            WriteLog(QueueLog, "end message[%s]", status.queueid.c_str());
            return published == Published::Yes ? PassResult::Finished : PassResult::Kept;
        }
        if (first.state == FirstPassState::Waiting) {
            unscanned = first.antiVirus;
            // Never delivered unchecked: what could not be checked in time is returned.
            for (auto& r : recipients)
                if (r.result == RecipientState::Pending) {
                    r.result = RecipientState::Failed;
                    r.info = "delivery failure: the message could not be checked for viruses";
                }
        } else if (writes || watch.NeedsRecord()) {
            Published published = RecordAndPublish(file, inProgress, recipients, settled);
            // Not recorded: nothing went out, the next pass is a first pass
            // again. Pending: the record holds the pass, the next one
            // completes it before it delivers.
            if (published == Published::NotRecorded)
                WriteLog(QueueLog, "unable to record the first pass of message[%s]", status.queueid.c_str());
            if (published != Published::Yes)
                return PassResult::Kept;
        }
    }

    std::string report;
    bool retryPending = false;
    bool held = false;
    CRoomWait roomWait(statusPath);
    // Local copies first: they never wait behind a remote host.
    std::vector<QueueRecipient*> order;
    for (int remote = 0; remote < 2; ++remote)
        for (auto& r : recipients)
            if ((r.type != 0) == (remote != 0))
                order.push_back(&r);
    for (QueueRecipient* each : order) {
        QueueRecipient& r = *each;
        if (watch.TakeSignatureReply(r)) {
            retryPending = retryPending || r.result == RecipientState::Deferred;
            continue;
        }
        RecipientState previous = r.result;
        if (previous == RecipientState::Done)
            continue;
        if (previous == RecipientState::Failed || previous == RecipientState::Held) {
            report += "<" + r.rcptto + ">, " + r.info + "\r\n";
            if (previous == RecipientState::Held) {
                held = true;
                retryPending = !expired;
            }
            continue;
        }
        if (previous != RecipientState::Pending && previous != RecipientState::Signed &&
            previous != RecipientState::Deferred)
            continue;

        std::string text;
        CDeliveryCommit commit;
        // A message goes to a peer only with room claimed for the record of
        // what the peer answers: a stop while the disk is full must not
        // send it again.
        std::optional<CRecordRoom> room;
        auto claimRoom = [&] {
            room.emplace(statusPath, RecordRoomSize(file, recipients));
            if (!room->Held())
                roomWait.Want(statusPath.parent_path(), RecordRoomSize(file, recipients));
            return room->Held();
        };
        // A host whose places are all taken: the recipient was not tried and
        // the message waits for a place, without a worker.
        bool waits = false;
        auto placeBusy = [&](const std::string& place) {
            waits = true;
            if (waitFor.empty())
                waitFor = place;
        };
        DeliveryResult rc =
            DeliverAndNotify({&commit, sendNow, status.authed == 1, claimRoom, roomWait.Noter(), placeBusy},
                             status.mailfrom, r.rcptto, header, msg, text);
        if (waits) {
            commit.Discard();
            retryPending = true;
            continue;
        }
        roomWait.Delivered(rc == DeliveryResult::Deferred);
        if (rc == DeliveryResult::Deferred) {
            retryPending = true;
            if (status.flag == QueueFlagNew)
                ChangeQueueStatistics([](QueueStatistics& q, DeliveryStatistics&) { ++q.delaymailtotal; });
        }
        if (rc == DeliveryResult::Deferred || rc == DeliveryResult::Failed) {
            if (!text.empty())
                report += text + "\r\n";
            else
                report += "<" + r.rcptto + ">, " +
                          (previous == RecipientState::Deferred && !r.info.empty()
                               ? r.info
                               : std::string(rc == DeliveryResult::Deferred
                                                 ? "delivery deferral: not get detail error information"
                                                 : "delivery failure: not get detail error information")) +
                          "\r\n";
        }
        switch (rc) {
        case DeliveryResult::Done:
            r.result = RecipientState::Done;
            break;
        case DeliveryResult::Failed:
            r.result = RecipientState::Failed;
            break;
        case DeliveryResult::Held:
            r.result = RecipientState::Held;
            retryPending = true;
            break;
        case DeliveryResult::Deferred:
            r.result = RecipientState::Deferred;
            break;
        }
        r.info = Cut(text, 256);
        if (rc != DeliveryResult::Done)
            commit.Discard();
        // Record the result together with the files still to publish, then
        // publish them: a crash on either side of the record is safe.
        if (rc == DeliveryResult::Done && !commit.Files().empty()) {
            r.commits.assign(commit.Files().begin(), commit.Files().end());
            if (!file.UpdateRecipients(inProgress, recipients)) {
                r.result = previous;
                r.commits.clear();
                commit.Discard();
                retryPending = true;
                continue;
            }
            KeepUnrecordedResults(statusPath, status, inProgress.flag, recipients, true, false);
            std::vector<fs::path> published = commit.Files();
            r.commits.clear();
            if (!commit.Publish()) {
                // Delivered and recorded: what is not in place yet stays
                // listed in every later record, and the message stays until
                // a pass or a start has put it there.
                WriteLog(QueueLog,
                         "unable to move a delivered file into place for %s, kept until there is room",
                         r.rcptto.c_str());
                for (const auto& left : StillTemporary(published))
                    r.commits.push_back(left.string());
            }
            StartPublishedMessages(published);
        } else if (r.result == RecipientState::Done &&
                   std::all_of(recipients.begin(), recipients.end(), [](auto& o) {
                       return o.result == RecipientState::Done && !PublishPending(o);
                   })) {
            // The last recipient is done: the removal of the status file is
            // the record, made durable before anything else happens.
            ::unlink(statusPath.c_str());
            if (!SyncShared(statusPath.parent_path()))
                WriteLog(QueueLog, "unable to record the delivery result for %s", r.rcptto.c_str());
        } else if (r.result != previous &&
                   !record(inProgress, r.result == RecipientState::Done || r.result == RecipientState::Held,
                           room ? &*room : nullptr)) {
            // A peer's answer is recorded before the next recipient or host
            // is tried, so that a crash never sends to this one again.
            WriteLog(QueueLog, "unable to record the delivery result for %s", r.rcptto.c_str());
        }
    }

    status.flag = held ? QueueFlagHeld : QueueFlagRetry;
    // Files not yet in place keep the message, expired or not, and wait
    // with its notice until they are.
    bool pending = std::any_of(recipients.begin(), recipients.end(), PublishPending);
    PassResult result = (retryPending && !expired) || pending ? PassResult::Kept : PassResult::Finished;
    if (!report.empty() && result == PassResult::Finished) {
        if (expired) {
            WriteLog(QueueLog,
                     "I'm not going to try again; the message live in queue too long time. (#1.0.5)");
            report = "\r\nI'm not going to try again; the message live in queue too long time.\r\n" + report;
        }
        // The notice is written under temporary names and published only
        // once the record says every recipient is reported: a crash before
        // the record sends it again, one after it never does.
        CDeliveryCommit notice;
        // A message from the null sender gets no notice (no loop of bounces).
        std::optional<CQuotedHeader> quote;
        if (unscanned)
            quote.emplace(*unscanned, header);
        if (!SendBounceMail(status.mailfrom, report, quote ? quote->Path().string() : header.string(),
                            msg.string(), {&notice})) {
            // The message is not finished before its sender is told: the
            // notice is made again at the next pass from the results kept.
            WriteLog(QueueLog, "unable to write the failure notice for message[%s]", status.queueid.c_str());
            notice.Discard();
            record(status);
            WriteLog(QueueLog, "end message[%s]", status.queueid.c_str());
            return PassResult::Kept;
        }
        for (auto& r : recipients)
            r.result = RecipientState::Done;
        Published published =
            notice.Files().empty() ? Published::Yes : RecordAndPublish(file, status, recipients, notice);
        if (published == Published::NotRecorded) {
            WriteLog(QueueLog, "unable to record the failure notice for message[%s]", status.queueid.c_str());
            return PassResult::Kept;
        }
        if (published == Published::Pending)
            result = PassResult::Kept;
    }
    // A finished message is removed next; its last record only matters
    // when it stays.
    if (result != PassResult::Finished)
        record(status);
    WriteLog(QueueLog, "end message[%s]", status.queueid.c_str());
    return result;
}
} // namespace

PassResult ProcessQueuedMessage(const fs::path& status, const fs::path& header, const fs::path& msg,
                                bool immediate, bool sendNow) {
    std::string waitFor;
    PassResult result;
    {
        CClaim claim(status);
        if (!claim.Held())
            return PassResult::Kept; // another worker has it now
        result = ProcessClaimedMessage(status, header, msg, immediate, sendNow, waitFor);
        // Removed before the claim goes: no other pass may find the finished
        // message with its last record and deliver it again.
        if (result == PassResult::Finished) {
            RemoveQueuedMessage(status, header, msg);
            ForgetUnrecordedResults(status);
        }
    }
    // Only once the claim is gone: a place freed now hands it to a worker.
    if (result == PassResult::Kept && !waitFor.empty())
        WaitForPlace(waitFor, status);
    return result;
}

bool StartDeliveryThread(const fs::path& status, const fs::path& header, const fs::path& msg) {
    return SubmitDelivery({status, header, msg, true}) != DeliverySubmit::NoThread;
}

namespace {
// Each queued message older than the scan interval (younger ones have their
// own worker); a status file without its message, an interrupted removal or
// the temporary file of an interrupted update, is removed.
template <class Visit> void WalkQueue(const CStopToken* stop, Visit&& visit) {
    fs::path root = GetQueueFolder();
    std::time_t now = std::time(nullptr);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "status", ec)) {
        if ((stop && stop->StopRequested()) || DeliveriesClosed())
            break;
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0 || now - CreationTime(entry.path(), st) < ScanInterval)
            continue;
        fs::path header = root / "header" / name, msg = root / "msg" / name;
        if (Exists(header) && Exists(msg)) {
            visit(entry.path(), header, msg);
        } else if (now - st.st_ctime >= ScanInterval) {
            CClaim claim(entry.path());
            if (claim.Held())
                RemoveQueuedMessage(entry.path(), header, msg);
        }
    }
}

// One pass over the queue folder.
void QueueScanThread() {
    LoadDeliverySettings();
    // Room for the records of results, made again once there is room.
    KeepRecordReserve(GetQueueFolder() / "status");
    // Usage lines a full disk kept back, written once there is room again.
    SettleUsageGiveBacks();
    WalkQueue(nullptr, [](const fs::path& status, const fs::path& header, const fs::path& msg) {
        if (SubmitDelivery({status, header, msg, false}) != DeliverySubmit::Taken && !DeliveriesClosed())
            ProcessQueuedMessage(status, header, msg, false);
    });
}
} // namespace

void SendQueuedMailNow(const CStopToken& stop) {
    LoadDeliverySettings();
    WalkQueue(&stop, [](const fs::path& status, const fs::path& header, const fs::path& msg) {
        ProcessQueuedMessage(status, header, msg, true, true);
    });
}

namespace {
// The scans, one every 27 seconds until the stop.
void QueueScans(const CStopToken& stop) {
    KeepRecordReserve(GetQueueFolder() / "status");
    SetHostSessionsKept(true);
    // One scan at a time: a scan only hands messages to the workers, and one
    // that still runs (its workers' list was full) covers the next round too.
    static std::atomic<bool> scanning{false};
    do {
        // Sessions left open for a next message that did not come.
        CloseIdleHostConnections(false);
        // Messages that only wait for a worker take no thread: a long list
        // of new mail never keeps the scan from the older messages.
        if (GetQueueWorkers() - static_cast<int>(WaitingDeliveries()) >= MaxWorkers) {
            WriteLog(QueueLog, "the number of queue process has attached the maximum limited. (#0.0.1)");
            continue;
        }
        if (scanning.exchange(true))
            continue;
        IncrementQueueWorkers();
        auto scan = StartThread([](const CStopToken&) {
            QueueScanThread();
            scanning = false;
            DecrementQueueWorkers();
        });
        if (scan)
            DeliveryThreads.Add(scan);
        else {
            scanning = false;
            DecrementQueueWorkers();
            WriteLog(QueueLog, "unable to create queue deal thread. (#0.0.1)");
        }
    } while (!stop.WaitForStop(std::chrono::seconds(ScanInterval)));
}
} // namespace

void PrepareStoresAtStartup() {
    PrepareStoresAtStartup(ProcessStart);
}

bool PrepareStoresAtStartup(fs::file_time_type startedAt, const QueueRecoveryOptions& options) {
    // Only now, with every recorded delivery renamed into place: what is
    // still temporary in the mail store belongs to no record (a delivery,
    // APPEND, COPY or collection that a kill cut off).
    std::set<fs::path> pending = PrepareQueueAtStartup(GetQueueFolder(), options);
    if (options.stopped && options.stopped())
        return false;
    if (int removed = RemoveUnfinishedMessageFiles(GetStoreFolder(), startedAt, pending); removed > 0)
        WriteLog(SystemLog, "Removed %d unfinished message files from the store.", removed);
    return true;
}

void QueueThread(const CStopToken& stop, const QueueStartup& startup) {
    InstallPassHooks();
    LoadDeliverySettings();
    // A small queue's start-up ends a moment after a stop by itself: only a
    // long one is cut, and its checks are owed to the next start.
    std::optional<std::chrono::steady_clock::time_point> stopSeen;
    auto stopped = [&] {
        if (!stop.StopRequested())
            return false;
        auto now = std::chrono::steady_clock::now();
        if (!stopSeen)
            stopSeen = now;
        return now - *stopSeen >= StartupStopGrace;
    };
    // New mail is delivered meanwhile: its workers never touch the messages
    // of an earlier run, and its usage lines are counted by reservations.
    bool ready = PrepareStoresAtStartup(ProcessStart, {stopped, startup.afterUncleanStop}) &&
                 (!startup.afterRecovery || startup.afterRecovery(stopped));
    if (ready && startup.done)
        startup.done();
    if (ready && !stop.StopRequested())
        QueueScans(stop);
    // Deliveries still running end after this sweep: they close their
    // sessions themselves.
    SetHostSessionsKept(false);
    CloseIdleHostConnections(true);
}
