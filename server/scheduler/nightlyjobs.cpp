#include "server/scheduler/nightlyjobs.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "common/accounts/domainconfig.h"
#include "common/accounts/mailboxfolders.h"
#include "common/accounts/quota.h"
#include "common/accounts/userauthconfig.h"
#include "common/accounts/userinfo.h"
#include "common/configfile.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/foundation/queuestatistics.h"
#include "server/foundation/serviceregistry.h"
#include "server/foundation/settingssnapshot.h"
#include "server/outside/backup.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuefiles.h"
#include "server/scheduler/accountfolders.h"
#include "server/scheduler/scheduler.h"
#include "server/scheduler/schedulerhooks.h"

namespace fs = std::filesystem;

namespace {

// Every log the server and its children write.
const char* const RotatedLogs[] = {
    "system.log", "admin.log",   "smtp.log",    "smtpssl.log",    "pop3.log", "pop3ssl.log",
    "imap.log",   "imapssl.log", "webmail.log", "webmailssl.log", "ftp.log",  "ftpssl.log",
    "queue.log",  "error.log",   "debug.log",   "vexo.log",
};

std::string HistoryName(const fs::path& log, int number) {
    return log.string() + "." + std::to_string(number);
}

// A log another program writes: copied first, emptied only when the copy is
// complete.
bool CopyAndEmpty(const fs::path& log, const fs::path& history) {
    std::string text = ReadFileText(log);
    if (text.empty() || !WriteFileText(history, text, false))
        return false;
    return ::truncate(log.c_str(), 0) == 0;
}

// The log's writer in this process, null for a log of another program.
CLogFile* WriterOf(const fs::path& log) {
    for (CLogFile* writer : {&AdminLog, &SmtpLog, &SmtpSslLog, &Pop3Log, &Pop3SslLog, &ImapLog, &ImapSslLog,
                             &FtpLog, &FtpSslLog, &VexoLog, &SystemLog, &QueueLog, &DebugLog})
        if (writer->GetPath() == log)
            return writer;
    return nullptr;
}

// A log the server writes is renamed and reopened: lines written meanwhile
// still go through the open handle into the renamed file, so none is lost.
bool RenameAndReopen(CLogFile& writer, const fs::path& log, const fs::path& history) {
    if (std::rename(log.c_str(), history.c_str()) != 0)
        return false;
    if (writer.IsOpen())
        writer.OpenPath();
    return true;
}

void RotateLog(const fs::path& log, int keep, int64_t minimum) {
    struct stat st {};
    if (::lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || st.st_size < minimum)
        return;
    for (int n = keep - 1; n >= 1; --n) {
        std::error_code error;
        if (fs::exists(HistoryName(log, n), error))
            fs::rename(HistoryName(log, n), HistoryName(log, n + 1), error);
    }
    const fs::path first = HistoryName(log, 1);
    CLogFile* writer = WriterOf(log);
    bool moved = writer ? RenameAndReopen(*writer, log, first) : CopyAndEmpty(log, first);
    if (!moved)
        WriteLog(SystemLog, "The log %s could not be rotated; it was left as it is.",
                 log.filename().string().c_str());
}

int64_t MailboxQuotaKilobytes(int64_t bytes) {
    return static_cast<int64_t>(static_cast<uint64_t>(bytes) >> 10);
}

struct AccountUsage {
    bool mailKnown = false;
    int64_t mailSize = 0, mailCount = 0;
    bool netKnown = false;
    int64_t netSize = 0, netCount = 0;
    int64_t lastVisit = 0;
};

std::string AccountKey(const std::string& name, const std::string& domain) {
    return ToLower(name) + "@" + ToLower(domain.empty() ? GetPrimaryDomain() : domain);
}

} // namespace

void RotateLogFiles(bool bySize) {
    LogSettings settings = GetSystemSettings().logs;
    if (bySize && settings.rotatelogsize == 0)
        return;
    const int64_t size = settings.logsize == 0 ? 1048576 : settings.logsize;
    const int keep = settings.historylog < 1 || settings.historylog > 500 ? 5 : settings.historylog;
    const fs::path folder = GetLogFolder();
    // Ticks may overlap: one rotation at a time shifts the history.
    static std::mutex rotating;
    std::lock_guard lock(rotating);
    for (const char* name : RotatedLogs)
        RotateLog(folder / name, keep, bySize ? size : 0);
}

void ResetServiceStatistics() {
    ResetNightlyStatistics();
    ResetQueueStatistics();
    ResetDeliveryStatistics();
}

void RunSystemBackup() {
    CSystemConfig system;
    DataBackupSettings settings;
    if (!system.GetDataBackupSettings(settings) || settings.enabledatabackup != 1 ||
        settings.intervaltime <= 0)
        return;
    const int64_t now = SchedulerNow();
    const int64_t due = static_cast<int64_t>(settings.intervaltime) * 86400 - 3600;
    const int64_t last = static_cast<uint32_t>(settings.lastbackuptime);
    if (last <= now && now - last < due)
        return;
    WriteLog(SystemLog, "[SYSTEM BACKUP] Starting...");
    WriteLog(SystemLog, "[SYSTEM BACKUP] It is starting that backuping system config.");
    SuspendDirectoryServer();
    bool done = BackupConfiguration(settings.backupfilename);
    ResumeDirectoryServer();
    if (!done)
        WriteLog(SystemLog, "[SYSTEM BACKUP] Error: the system config could not be backed up.");
    WriteLog(SystemLog, "[SYSTEM BACKUP] It is finish that backuping system config.");
    if (settings.backuptype == 1) {
        WriteLog(SystemLog, "[SYSTEM BACKUP] It is starting that backuping user's mail.");
        if (!BackupMailStore(settings.backupfilename)) {
            WriteLog(SystemLog, "[SYSTEM BACKUP] Error: the user's mail could not be backed up.");
            done = false;
        }
        WriteLog(SystemLog, "[SYSTEM BACKUP] It is finish that backuping user's mail.");
    }
    WriteLog(SystemLog, "[SYSTEM BACKUP] Finished");
    // A failed backup is not stamped, so that the next night tries again.
    if (done) {
        settings.lastbackuptime = static_cast<int32_t>(now);
        CSystemConfig().SetLastBackupTime(settings);
    }
}

void RecalculateDomainStorage() {
    WriteLog(SystemLog, "[Reset Domain Storage] Starting...");
    std::vector<UserRecord> users;
    CUserAuthConfig().GetAllUsers(users);
    struct Totals {
        int64_t storage = 0, count = 0, netStorage = 0;
    };
    std::map<std::string, Totals> totals;
    for (const UserRecord& user : users) {
        Totals& t = totals[ToLower(user.domain.empty() ? GetPrimaryDomain() : user.domain)];
        t.storage += MailboxQuotaKilobytes(user.mailquota);
        t.count += 1;
        if (user.netstorecontrol == 1)
            t.netStorage += MailboxQuotaKilobytes(user.netstorequota);
    }
    {
        // Only the three sums change, on the records as they are now.
        CDomainConfig store;
        CConfigEdit edit(store.FilePath());
        store.Load(true);
        std::vector<DomainRecord> domains;
        store.GetAllDomains(domains);
        for (DomainRecord& domain : domains) {
            auto found = totals.find(ToLower(domain.domain));
            Totals t = found == totals.end() ? Totals{} : found->second;
            domain.usedmailboxstorage = t.storage;
            domain.usedmailboxtotal = t.count;
            domain.usednetstorestorage = t.netStorage;
        }
        if (!domains.empty())
            store.ModifyDomains(domains);
    }
    WriteLog(SystemLog, "[Reset Domain Storage] Finished");
}

void RecountMailboxUsage() {
    WriteLog(SystemLog, "[Reset Mailbox UsedSpace] Starting...");
    const int64_t now = SchedulerNow();
    std::vector<UserRecord> users;
    CUserAuthConfig().GetAllUsers(users);
    // The folders are counted without the store's lock held.
    std::map<std::string, AccountUsage> usage;
    const fs::path root = GetStoreFolder();
    for (const UserRecord& user : users) {
        AccountUsage& u = usage[AccountKey(user.name, user.domain)];
        std::optional<fs::path> mailbox = AccountFolder(root, user);
        if (!mailbox || !IsRealFolder(*mailbox))
            continue;
        u.mailKnown = CheckUsageQuota(*mailbox / "mailsize.dat", 0, 0, &u.mailSize, &u.mailCount, nullptr,
                                      nullptr, false) >= 0;
        u.netKnown = ReadOrCreateUsageFile(*mailbox / "ftpsize.dat", 0, 0, &u.netSize, &u.netCount);
        u.lastVisit = CLastVisitLog(user.name, user.domain).GetLastVisitTime();
    }
    {
        // Only the recounted fields change, on the records as they are now.
        CUserAuthConfig store;
        CConfigEdit edit(store.FilePath());
        store.Load(true);
        std::vector<UserRecord> current;
        store.GetAllUsers(current);
        bool changed = false;
        auto set = [&](int64_t& field, int64_t value) {
            if (field != value) {
                field = value;
                changed = true;
            }
        };
        for (UserRecord& user : current) {
            auto found = usage.find(AccountKey(user.name, user.domain));
            if (found == usage.end())
                continue;
            const AccountUsage& u = found->second;
            if (u.mailKnown) {
                set(user.usedmailquota, u.mailSize);
                set(user.usedmailtotallimit, u.mailCount);
            }
            if (u.netKnown) {
                set(user.usednetstorequota, u.netSize);
                set(user.usednetstoretotallimit, u.netCount);
            }
            if (u.lastVisit != 0)
                set(user.lastvisittime, u.lastVisit);
            if (user.lastvisittime == 0)
                set(user.lastvisittime, user.createtime != 0 ? user.createtime : now);
            if (user.createtime == 0)
                set(user.createtime, user.lastvisittime);
        }
        if (changed)
            store.ModifyUsers(current);
    }
    WriteLog(SystemLog, "[Reset Mailbox UsedSpace] Finished");
}

void ResetSmsCounters() {
    WriteLog(SystemLog, "[Reset Mailbox SMSSetup] Starting...");
    std::vector<UserRecord> users;
    CUserAuthConfig().GetAllUsers(users);
    const fs::path root = GetStoreFolder();
    for (const UserRecord& user : users) {
        if (user.mailnotifystatus != 1)
            continue;
        std::optional<fs::path> mailbox = AccountFolder(root, user);
        if (mailbox && IsRealFolder(*mailbox))
            CUserInfoFile(*mailbox).ResetSmsCount();
    }
    ResetSmsServiceCounters();
    WriteLog(SystemLog, "[Reset Mailbox SMSSetup] Finished");
}

void RunNightlyPass(const CStopToken& stop) {
    const std::function<void()> jobs[] = {
        [] { RotateLogFiles(false); },
        ResetServiceStatistics,
        RunSystemBackup,
        RecalculateDomainStorage,
        RecountMailboxUsage,
        ResetSmsCounters,
        [] { CleanQueueWorkFolders(GetQueueFolder(), 0, 2); },
    };
    for (const auto& job : jobs) {
        if (stop.StopRequested())
            return;
        job();
    }
}
