#include "server/host/cleanstop.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/accounts/mailboxfolders.h"
#include "common/accounts/pubmbox.h"
#include "common/accounts/quota.h"
#include "common/accounts/usagerecount.h"
#include "common/accounts/userauthconfig.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "platform/fileio.h"
#include "server/foundation/logging.h"
#include "server/queue/store/deliverysnapshot.h"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> MarkedByThisRun{false};
std::atomic<bool> ChecksOwed{false};

fs::path MarkPath() {
    return GetProgramFolder() / "running.mark";
}

// Writes back every file of the file system that holds the folder.
void SyncFileSystemOf(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

bool IsRealFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

} // namespace

bool MarkServerRunning() {
    if (MarkedByThisRun.exchange(true))
        return false; // started again by the tray: the mark is this run's own
    const fs::path mark = MarkPath();
    std::error_code ec;
    if (fs::exists(mark, ec)) {
        WriteLog(SystemLog, "The server did not stop cleanly: the usage of every mailbox is counted again.");
        ChecksOwed = true;
        // Until the start-up has counted them all, each file is counted when first checked.
        SetUsageRecountOwed(true);
        return true;
    }
    int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        WriteLog(SystemLog, "Cannot make the mark of a running server %s.",
                 MakeLogText(mark.string()).c_str());
        return false;
    }
    ::fsync(fd);
    ::close(fd);
    SyncPath(mark.parent_path(), false);
    return false;
}

bool StartupChecksOwed() {
    return ChecksOwed;
}

void StartupChecksDone() {
    ChecksOwed = false;
}

bool MarkCleanStop() {
    if (!MarkedByThisRun.exchange(false))
        return true;
    // The usage lines are appended without a sync of their own, and a new
    // message's files are believed whole at the next start.
    SyncFileSystemOf(GetStoreFolder());
    SyncFileSystemOf(GetQueueFolder());
    SyncFileSystemOf(GetProgramFolder());
    if (ChecksOwed) {
        WriteLog(SystemLog, "The checks after the unclean stop of the last run were not finished: the next "
                            "start makes them again.");
        return false;
    }
    // A delivery cut off by the stop left its reserved usage line behind:
    // the next start counts again.
    if (UsageReservationsPending()) {
        WriteLog(SystemLog, "Deliveries were still running at the stop: the usage will be counted again.");
        return false;
    }
    const fs::path mark = MarkPath();
    // A mark the start had no room to make is not there to remove.
    if (::unlink(mark.c_str()) != 0 && errno != ENOENT) {
        WriteLog(SystemLog, "Cannot remove the mark of a running server %s.",
                 MakeLogText(mark.string()).c_str());
        return false;
    }
    SyncPath(mark.parent_path(), false);
    return true;
}

bool RecountAllUsage(const std::function<bool()>& stop) {
    std::vector<UserRecord> users;
    CUserAuthConfig().GetAllUsers(users);
    int counted = 0;
    auto stopped = [&] {
        if (!stop || !stop())
            return false;
        WriteLog(SystemLog, "The stop ended the count after %d mailboxes.", counted);
        return true;
    };
    for (const UserRecord& user : users) {
        if (stopped())
            return false;
        const std::string name = MailboxFolderName(user.name, user.domain);
        auto mailbox = SafeJoin(GetStoreFolder(), name);
        if (name.empty() || !mailbox || !IsRealFolder(*mailbox))
            continue;
        bool ok = RecountUsageFile(*mailbox / "mailsize.dat", *mailbox, UsageFolderKind::Mailbox);
        if (auto netStore = SafeJoin(GetNetStoreFolder(), name); netStore && IsRealFolder(*netStore))
            ok = RecountUsageFile(*mailbox / "ftpsize.dat", *netStore, UsageFolderKind::NetStore) && ok;
        if (ok)
            ++counted;
        else
            WriteLog(SystemLog, "Cannot count the usage of %s again.", MakeLogText(name).c_str());
    }
    const fs::path publicRoot = GetStoreFolder() / "@PubMBox";
    const CPublicMailboxList publicMailboxes;
    for (const PublicMailboxRecord& mailbox : publicMailboxes.Mailboxes()) {
        if (stopped())
            return false;
        auto folder = SafeJoin(publicRoot, mailbox.name);
        auto usage = SafeJoin(publicRoot, mailbox.name + ".dat");
        if (folder && usage && IsRealFolder(*folder) &&
            RecountUsageFile(*usage, *folder, UsageFolderKind::PublicMailbox))
            ++counted;
    }
    SetUsageRecountOwed(false);
    WriteLog(SystemLog, "Counted the usage of %d mailboxes again.", counted);
    return true;
}
