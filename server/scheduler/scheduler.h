// The server's clock: a thread that starts a tick every 38 seconds. A tick
// starts the scheduler.cfg items that have fallen due, runs the nightly
// maintenance once in the first five minutes after midnight and every sixth
// tick sends the calendar reminders.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "common/locks.h"
#include "common/threads.h"
#include "platform/rasdial.h"
#include "server/scheduler/schedulerconfig.h"

// Shared by the scheduler and its tasks, under SchedulerLock().
struct SchedulerState {
    bool sendMailOnline = false;
    bool etrnOnline = false;
    int systemPop3Running = 0;
    int userPop3Running = 0;
    RasConnection dialUpConnection = 0;
    bool nightlyPassDone = false;
    int tickCounter = 0; // 0 to 5
};
CCriticalLock& SchedulerLock();
SchedulerState CopySchedulerState();
void ChangeSchedulerState(const std::function<void(SchedulerState&)>& change);

// Seconds since 1970. Tests install their own clock; an empty one restores
// the system clock.
using SchedulerClock = std::function<int64_t()>;
void SetSchedulerClock(SchedulerClock clock);
int64_t SchedulerNow();
// Local time of a moment; false when it cannot be formed.
bool SchedulerLocalTime(int64_t when, std::tm& out);

// The thread of one action. The collection tasks and other subsystems set
// theirs at start; an action without one is logged and skipped.
using ScheduledTask = std::function<void(const ScheduleItem&, const CStopToken&)>;
void SetScheduledTask(int action, ScheduledTask task);

// Due rule of one item at now (enable is not looked at): a once item when
// its last run is before its action time and that time has passed; a
// repeating item when its interval has passed since its last run (or the
// last run lies in the future) and now is inside its daily window, if any.
bool IsItemDue(const ScheduleItem& item, int64_t now);

// The scheduler's copy of its items, as of the last tick.
std::vector<ScheduleItem> GetScheduleItems();
// Refreshes the item list and the dial-up, report, backup and log settings.
bool ReloadSchedulerSettings();
// Starts the threads of the due items and writes their last run times back.
bool DispatchDueTasks();
// One tick; ticks that overlap dispatch one after the other.
void RunSchedulerTick(const CStopToken& stop);
// The scheduler's long-lived thread: a tick thread per period until stopped.
void SchedulerThread(const CStopToken& stop);
// 38 s; the environment value DORVEX_SCHEDULER_TICK_MS shortens it for tests.
std::chrono::milliseconds SchedulerTickPeriod();
