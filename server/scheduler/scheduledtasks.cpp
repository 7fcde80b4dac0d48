#include "server/scheduler/scheduledtasks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/accounts/mailboxfolders.h"
#include "common/accounts/quota.h"
#include "common/accounts/userauthconfig.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/settingssnapshot.h"
#include "server/queue/delivery/smtpclient.h"
#include "server/queue/pass/queueprocess.h"
#include "server/queue/pass/queuesettings.h"
#include "server/queue/servermail/systemmail.h"
#include "server/queue/store/queuefiles.h"
#include "server/scheduler/accountfolders.h"
#include "server/scheduler/dialupguard.h"
#include "server/scheduler/gatewayconfig.h"
#include "server/scheduler/scheduler.h"
#include "server/scheduler/schedulerhooks.h"

namespace fs = std::filesystem;

namespace {

const char* const Rule = "---------------------------------------";

struct TaskLines {
    const char* refusal;
    const char* start;
    const char* finish;
};

// One run of a task: refused while an earlier run of it works.
class CTaskRun {
  public:
    CTaskRun(std::atomic<bool>& busy, const TaskLines& lines, const ScheduleItem& item)
        : m_busy(busy), m_lines(lines), m_name(item.name) {
        m_running = !m_busy.exchange(true);
        if (!m_running) {
            WriteLog(SystemLog, "%s", m_lines.refusal);
            return;
        }
        WriteLog(SystemLog, m_lines.start, m_name.c_str());
    }
    ~CTaskRun() {
        if (!m_running)
            return;
        WriteLog(SystemLog, m_lines.finish, m_name.c_str());
        m_busy = false;
    }
    CTaskRun(const CTaskRun&) = delete;
    CTaskRun& operator=(const CTaskRun&) = delete;
    explicit operator bool() const { return m_running; }

  private:
    std::atomic<bool>& m_busy;
    const TaskLines& m_lines;
    std::string m_name;
    bool m_running = false;
};

std::atomic<bool> SendMailBusy{false};
std::atomic<bool> EtrnBusy{false};
std::atomic<bool> DeleteMailBusy{false};
std::atomic<bool> UnusedMailboxBusy{false};

const TaskLines SendMailLines{"[SEND MAIL] The process that send the remote mail exits a handle instance.",
                              "[SEND MAIL] It is starting that sending remote mail. scheduler: %s",
                              "[SEND MAIL] It is finish that sending remote mail. scheduler: %s"};
const TaskLines EtrnLines{"[SYSTEM ETRN] The process that download the ETRN mail exits a handle instance.",
                          "[SYSTEM ETRN] It is starting that downloading ETRN mail. scheduler: %s",
                          "[SYSTEM ETRN] It is finish that downloading ETRN mail. scheduler: %s"};
const TaskLines DeleteMailLines{
    "[DELETE MAIL] The process that delete user's mail(es) exits a handle instance.",
    "[DELETE MAIL] It is starting that deleteing user's mail(s). scheduler: %s",
    "[DELETE MAIL] It is finish that deleteing user's mail(s). scheduler: %s"};
const TaskLines UnusedMailboxLines{
    "[UNUSED MAILBOX] The process that deal with unused mailbox(es) is running.",
    "[DELETE USER] It is starting that deal with unused mailbox(es). scheduler: %s",
    "[UNUSED MAILBOX] It is finish that deal with unused mailbox(es). scheduler: %s"};

std::string Format(const char* format, const std::string& a, const std::string& b = {},
                   const std::string& c = {}) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, a.c_str(), b.c_str(), c.c_str());
    return buffer;
}

// A report's opening lines, through the rule under its column header.
std::string ReportHead(const std::string& title, const std::string& daysLine, const std::string& columns) {
    const std::string rule = std::string(Rule) + "\r\n";
    return title + "\r\n\r\n" + rule + daysLine + "\r\n" + rule + columns + "\r\n" + rule;
}

std::string ReportAddress() {
    return GetSystemSettings().serviceBanner.reporttoaddr;
}

// Size of a message file: the ",S=" number of its name, else its size on disk.
int64_t MessageSize(const std::string& name, const struct stat& st) {
    size_t comma = name.rfind(',');
    if (comma != std::string::npos && name.size() - comma >= 4 && name.compare(comma, 3, ",S=") == 0)
        return std::strtoll(name.c_str() + comma + 3, nullptr, 10);
    return st.st_size;
}

bool IsStandardFolder(const std::string& name) {
    for (const char* standard : DefaultMailboxFolders)
        if (ToLower(name) == ToLower(standard))
            return true;
    return false;
}

// The last visit time in the system's date order, "" when it cannot be formed.
std::string FormatVisitTime(int64_t when) {
    std::tm local{};
    if (when == 0 || !SchedulerLocalTime(when, local))
        return {};
    char buffer[64];
    size_t length = std::strftime(buffer, sizeof buffer, LogTimeFormat.load(), &local);
    return std::string(buffer, length);
}

} // namespace

void SendMailTask(const ScheduleItem& item, const CStopToken& stop) {
    CTaskRun run(SendMailBusy, SendMailLines, item);
    if (!run)
        return;
    CDialUpGuard guard(DialUpUser::SendMail, item);
    if (!guard.Connected()) {
        WriteLog(SystemLog, "[SEND MAIL] Send remote mail must be connect to internet.");
        return;
    }
    IncrementQueueWorkers();
    SendQueuedMailNow(stop);
    DecrementQueueWorkers();
}

void SystemEtrnTask(const ScheduleItem& item, const CStopToken& stop) {
    CTaskRun run(EtrnBusy, EtrnLines, item);
    if (!run)
        return;
    CDialUpGuard guard(DialUpUser::SystemEtrn, item);
    if (!guard.Connected()) {
        WriteLog(SystemLog, "[SYSTEM ETRN] Download ETRN mail must be connect to internet.");
        return;
    }
    const std::string helo = GetServerNames().ehloHostName;
    std::vector<EtrnServer> servers;
    CGatewayConfig().GetEtrnServers(servers);
    for (const EtrnServer& server : servers) {
        if (server.enable == 0)
            continue;
        if (stop.StopRequested())
            break;
        CSmtpClient client;
        client.timeout = server.timeout == 0 ? 300 : server.timeout;
        client.heloName = helo;
        client.host = server.host;
        client.port = 25;
        client.authenticate = server.isauth == 1;
        if (client.authenticate) {
            client.user = server.authuser;
            client.password = server.authpassword;
        }
        if (client.SendEtrn(server.domain))
            WriteLog(SystemLog, "[SYSTEM ETRN] Success. Host: %s", server.host.c_str());
        else
            WriteLog(SystemLog, "[SYSTEM ETRN] Error: %s, Host: %s", client.GetErrorText().c_str(),
                     server.host.c_str());
    }
}

void PurgeOldMessages(const fs::path& folder, int days, int64_t now, int64_t& count, int64_t& bytes,
                      bool otherFolders) {
    const int64_t limit = now - static_cast<int64_t>(days) * 86400;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        if (name.empty() || name[0] == '.' || ::lstat(entry.path().c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (!otherFolders || !IsStandardFolder(name))
                PurgeOldMessages(entry.path(), days, now, count, bytes, false);
        } else if (S_ISREG(st.st_mode) && !otherFolders && st.st_mtime <= limit) {
            if (::unlink(entry.path().c_str()) == 0) {
                ++count;
                bytes += MessageSize(name, st);
            }
        }
    }
}

void DeleteMailTask(const ScheduleItem& item, const CStopToken& stop) {
    CTaskRun run(DeleteMailBusy, DeleteMailLines, item);
    if (!run)
        return;
    std::vector<UserRecord> users;
    CUserAuthConfig().GetAllUsers(users);
    const std::string days = std::to_string(static_cast<unsigned>(item.deaddays));
    std::string report = ReportHead("The report is result that deleted user's mail(s).",
                                    "delete user's mails " + days + " days before",
                                    Format("%-32s%-15s", "Account", "Mail Count"));
    WriteLog(SystemLog, "[DELETE MAIL] Delete user's mails %s days before", days.c_str());
    WriteLog(SystemLog, "%s", Format("%-32s%-15s", "Account", "Mail Count").c_str());

    const fs::path store = GetStoreFolder();
    const int64_t now = SchedulerNow();
    for (const UserRecord& user : users) {
        if (stop.StopRequested())
            break;
        std::optional<fs::path> mailbox = AccountFolder(store, user);
        if (!mailbox || !IsRealFolder(*mailbox))
            continue;
        // Removals and their subtraction as one step for the quota checks.
        CUsageLock usage(*mailbox / "mailsize.dat");
        int64_t count = 0, bytes = 0;
        std::string details;
        auto add = [&](const std::string& label, int64_t found) {
            details += (details.empty() ? "" : " ") + label + ": " + std::to_string(found);
        };
        for (size_t i = 0; i < DefaultMailboxFolders.size(); ++i) {
            if (i >= item.folder.size() || item.folder[i] != '1')
                continue;
            int64_t found = 0;
            fs::path sub = *mailbox / DefaultMailboxFolders[i];
            if (IsRealFolder(sub))
                PurgeOldMessages(sub, item.deaddays, now, found, bytes, false);
            count += found;
            add(DefaultMailboxFolders[i], found);
        }
        if (item.folder.size() > 5 && item.folder[5] == '1') {
            int64_t found = 0;
            PurgeOldMessages(*mailbox, item.deaddays, now, found, bytes, true);
            count += found;
            add("Other", found);
        }
        if (count <= 0)
            continue;
        char line[1024];
        std::snprintf(line, sizeof line, "%-32s%lld [%s]", AccountAddress(user).c_str(),
                      static_cast<long long>(count), details.c_str());
        report += std::string(line) + "\r\n";
        WriteLog(SystemLog, "%s", line);
        usage.Subtract(bytes, count);
    }
    WriteLog(SystemLog, "[DELETE MAIL] Delete user's mail(s) scheduler end");
    if (std::string to = ReportAddress(); !to.empty())
        SendReportMail(to, "Delete User's Mail(s) Report", report, {}, DeliveryContext::Immediate());
}

void UnusedMailboxTask(const ScheduleItem& item, const CStopToken& stop) {
    CTaskRun run(UnusedMailboxBusy, UnusedMailboxLines, item);
    if (!run)
        return;
    std::vector<UserRecord> users;
    CUserAuthConfig().GetAllUsers(users);
    const std::string days = std::to_string(static_cast<unsigned>(item.deaddays));
    std::string report = ReportHead("The report is result that dealed with unused mailbox(es) .",
                                    "Deal with unused mailbox(es) " + days + " days before",
                                    Format("%-32s%-25s%-15s", "Account", "Last Visit", "Result"));
    WriteLog(SystemLog, "[UNUSED MAILBOX] Deal with unused mailbox(es) %s days before", days.c_str());
    WriteLog(SystemLog, "%s", Format("%-32s%-25s%-10s", "Account", "Last Visit", "Result").c_str());

    const int64_t limit = SchedulerNow() - static_cast<int64_t>(item.deaddays) * 86400;
    const fs::path store = GetStoreFolder(), netStore = GetNetStoreFolder();
    for (const UserRecord& user : users) {
        if (stop.StopRequested())
            break;
        if (user.lastvisittime == 0 || user.lastvisittime > limit)
            continue;
        std::string result;
        if (item.unused != 1) {
            if (user.publicinfo == 1 && IsRunning(RunningFlag::LdapServer))
                RemoveAddressBookEntry(user.name, user.domain);
            result = "failed";
            if (CUserAuthConfig().DeleteUser(user.name, user.domain)) {
                result = "deleted";
                for (const fs::path& root : {store, netStore})
                    if (std::optional<fs::path> folder = AccountFolder(root, user);
                        folder && !DeleteAccountTree(root, *folder))
                        WriteLog(SystemLog, "[UNUSED MAILBOX] The folder %s was not deleted.",
                                 folder->string().c_str());
            }
        } else {
            if (user.accountstatus != 0)
                continue;
            // Only the status changes; the rest of the stored account stays as it is now.
            result = CUserAuthConfig().ModifyUserFromXml(AccountAddress(user),
                                                         "<item><accountstatus>1</accountstatus></item>")
                         ? "disabled"
                         : "failed";
        }
        std::string line =
            Format("%-32s%-25s%-15s", AccountAddress(user), FormatVisitTime(user.lastvisittime), result);
        WriteLog(SystemLog, "%s", line.c_str());
        report += line + "\r\n";
    }
    WriteLog(SystemLog, "[UNUSED MAILBOX] Deal with unused mailbox(es) scheduler end");
    if (std::string to = ReportAddress(); !to.empty())
        SendReportMail(to, "Deal with Unused Mailbox(es) Report", report, {}, DeliveryContext::Immediate());
}
