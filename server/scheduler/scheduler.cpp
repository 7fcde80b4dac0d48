#include "server/scheduler/scheduler.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/settingssnapshot.h"
#include "server/scheduler/calendar.h"
#include "server/scheduler/collectshared.h"
#include "server/scheduler/dialupguard.h"
#include "server/scheduler/nightlyjobs.h"
#include "server/scheduler/scheduledtasks.h"

namespace {

const int64_t TickSeconds = 38;

std::mutex& ClockLock() {
    static std::mutex lock;
    return lock;
}
SchedulerClock& Clock() {
    static SchedulerClock clock;
    return clock;
}

SchedulerState& State() {
    static SchedulerState state;
    return state;
}

std::mutex& ItemsLock() {
    static std::mutex lock;
    return lock;
}
std::vector<ScheduleItem>& Items() {
    static std::vector<ScheduleItem> items;
    return items;
}

// Held by a tick from its reload through its dispatch.
std::mutex& DispatchLock() {
    static std::mutex lock;
    return lock;
}

struct TaskEntry {
    ScheduledTask task;
    const char* failure; // logged when its thread cannot be started
};
std::mutex& TasksLock() {
    static std::mutex lock;
    return lock;
}
std::array<TaskEntry, 6>& Tasks() {
    static std::array<TaskEntry, 6> tasks = {{
        {SendMailTask, "Unable to create the thread that send remote mail. scheduler: %s"},
        {{}, "Unable to create the thread that receive system pop3 mail. scheduler: %s"},
        {SystemEtrnTask, "Unable to create the thread that download etrn mail. scheduler: %s"},
        {{}, "Unable to create the thread that receive user's pop3. scheduler: %s"},
        {DeleteMailTask, "Unable to create the thread that delete user's mail(s). scheduler: %s"},
        {UnusedMailboxTask, "Unable create the thread that deal with unused mailbox(es) . scheduler: %s"},
    }};
    return tasks;
}

// Minutes since midnight of "h:mm"; -1 when the text is no such time.
int ParseDayMinutes(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2)
        return -1;
    char* end = nullptr;
    long hour = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + colon)
        return -1;
    long minute = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || end == text.c_str() + colon + 1 || hour < 0 || hour > 24 || minute < 0 || minute > 59)
        return -1;
    return std::min<int>(static_cast<int>(hour * 60 + minute), 24 * 60);
}

// Whether now lies in the item's days and hours. Equal start and end mean
// the whole day; an end before the start reaches past midnight.
bool InDailyWindow(const ScheduleItem& item, int64_t now) {
    std::tm local{};
    if (!SchedulerLocalTime(now, local))
        return true;
    size_t day = static_cast<size_t>(local.tm_wday);
    if (day >= item.workday.size() || item.workday[day] != '1')
        return false;
    int start = ParseDayMinutes(item.starttime), end = ParseDayMinutes(item.endtime);
    if (start < 0 || end < 0 || start == end)
        return true;
    int minute = local.tm_hour * 60 + local.tm_min;
    return start < end ? start <= minute && minute < end : minute >= start || minute < end;
}

bool StartTask(const ScheduleItem& item) {
    ScheduledTask task;
    {
        std::lock_guard lock(TasksLock());
        task = Tasks()[static_cast<size_t>(item.Action())].task;
    }
    if (!task) {
        WriteLog(SystemLog, "The task of action %d is not available in this build. scheduler: %s",
                 item.Action(), item.name.c_str());
        return true;
    }
    auto thread = StartThread([task, item](const CStopToken& stop) { task(item, stop); });
    if (!thread)
        return false;
    SchedulerTaskThreads.Add(thread);
    return true;
}

} // namespace

CCriticalLock& SchedulerLock() {
    // Never destroyed: threads still running at exit may take it.
    static auto* lock = new CCriticalLock;
    return *lock;
}

SchedulerState CopySchedulerState() {
    CLockGuard guard(SchedulerLock());
    return State();
}

void ChangeSchedulerState(const std::function<void(SchedulerState&)>& change) {
    CLockGuard guard(SchedulerLock());
    change(State());
}

void SetSchedulerClock(SchedulerClock clock) {
    std::lock_guard lock(ClockLock());
    Clock() = std::move(clock);
}

int64_t SchedulerNow() {
    {
        std::lock_guard lock(ClockLock());
        if (Clock())
            return Clock()();
    }
    return static_cast<int64_t>(std::time(nullptr));
}

bool SchedulerLocalTime(int64_t when, std::tm& out) {
    std::time_t t = static_cast<std::time_t>(when);
    return ::localtime_r(&t, &out) != nullptr;
}

void SetScheduledTask(int action, ScheduledTask task) {
    if (action < 0 || action >= static_cast<int>(Tasks().size()))
        return;
    std::lock_guard lock(TasksLock());
    Tasks()[static_cast<size_t>(action)].task = std::move(task);
}

bool IsItemDue(const ScheduleItem& item, int64_t now) {
    if (item.type == 0)
        return item.lastruntime < item.actiontime && item.actiontime <= now;
    if (item.lastruntime <= now && now - item.lastruntime < item.actiontime)
        return false;
    if (item.starttime.empty() || item.endtime.empty() || item.workday.empty())
        return true;
    return InDailyWindow(item, now);
}

std::vector<ScheduleItem> GetScheduleItems() {
    std::lock_guard lock(ItemsLock());
    return Items();
}

bool ReloadSchedulerSettings() {
    CSystemConfig system;
    DialUpSettings dialUp;
    ServiceBannerSettings banner;
    DataBackupSettings backup;
    LogSettings logs;
    system.GetDialUpSettings(dialUp);
    system.GetServiceBanner(banner);
    system.GetDataBackupSettings(backup);
    system.GetLogSettings(logs);
    std::vector<ScheduleItem> items;
    CSchedulerConfig().GetItems(items);
    UpdateSystemSettings([&](SystemSettingsSnapshot& copy) {
        copy.dialUp = dialUp;
        copy.serviceBanner = banner;
        copy.dataBackup = backup;
        copy.logs = logs;
    });
    std::lock_guard lock(ItemsLock());
    Items() = std::move(items);
    return true;
}

bool DispatchDueTasks() {
    std::vector<ScheduleItem> items = GetScheduleItems();
    const int64_t now = SchedulerNow();
    bool ran = false;
    for (ScheduleItem& item : items) {
        if (item.enable == 0 || !IsItemDue(item, now))
            continue;
        const int action = item.Action();
        if ((action == ActionDeleteMail || action == ActionUnusedMailbox) && item.deaddays == 0) {
            WriteLog(SystemLog,
                     action == ActionDeleteMail
                         ? "Parameter is error that delete user's mail(s). scheduler: %s"
                         : "Parameter is error that deal with unused mailbox(es). scheduler: %s",
                     item.name.c_str());
        } else if (!StartTask(item)) {
            // Not stamped: the next tick tries again.
            WriteLog(SystemLog, Tasks()[static_cast<size_t>(action)].failure, item.name.c_str());
            continue;
        }
        item.lastruntime = now;
        ran = true;
    }
    if (ran) {
        {
            std::lock_guard lock(ItemsLock());
            Items() = items;
        }
        CSchedulerConfig().SetLastRunTimes(items);
    }
    return true;
}

void RunSchedulerTick(const CStopToken& stop) {
    {
        std::lock_guard dispatching(DispatchLock());
        ReloadSchedulerSettings();
        DispatchDueTasks();
    }
    const SchedulerState state = CopySchedulerState();
    std::tm local{};
    const bool known = SchedulerLocalTime(SchedulerNow(), local);
    const bool nightly = known && local.tm_hour == 0 && local.tm_min <= 4;
    if (!nightly) {
        ChangeSchedulerState([](SchedulerState& s) { s.nightlyPassDone = false; });
        RotateLogFiles(true);
    } else if (!state.nightlyPassDone) {
        bool mine = false;
        ChangeSchedulerState([&](SchedulerState& s) {
            mine = !s.nightlyPassDone;
            s.nightlyPassDone = true;
        });
        if (mine)
            RunNightlyPass(stop);
    }
    bool remind = false;
    ChangeSchedulerState([&](SchedulerState& s) {
        if (s.tickCounter < 5) {
            ++s.tickCounter;
        } else {
            s.tickCounter = 0;
            remind = true;
        }
    });
    if (remind && !stop.StopRequested())
        ProcessCalendarReminders();
}

std::chrono::milliseconds SchedulerTickPeriod() {
    if (const char* text = std::getenv("DORVEX_SCHEDULER_TICK_MS")) {
        long value = std::strtol(text, nullptr, 10);
        if (value > 0)
            return std::chrono::milliseconds(value);
    }
    return std::chrono::seconds(TickSeconds);
}

void SchedulerThread(const CStopToken& stop) {
    ChangeSchedulerState([](SchedulerState& s) {
        s.dialUpConnection = 0;
        s.systemPop3Running = 0;
        s.userPop3Running = 0;
    });
    // Keys left by runs of an earlier scheduler do not outlive it.
    SystemPop3BusyList().Clear();
    UserPop3BusyList().Clear();
    const std::chrono::milliseconds period = SchedulerTickPeriod();
    do {
        auto tick = StartThread([](const CStopToken& tickStop) { RunSchedulerTick(tickStop); });
        if (tick)
            SchedulerTaskThreads.Add(tick);
        else
            WriteLog(SystemLog, "Unable to create scheduler deal thread. ");
    } while (!stop.WaitForStop(period));
}
