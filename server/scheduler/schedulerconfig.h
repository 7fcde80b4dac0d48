// scheduler.cfg: the administrators' scheduled tasks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/configfile.h"

// What a task does.
enum ScheduleAction {
    ActionSendMail = 0,
    ActionSystemPop3 = 1,
    ActionSystemEtrn = 2,
    ActionUserPop3 = 3,
    ActionDeleteMail = 4,
    ActionUnusedMailbox = 5,
};

// One item of scheduler.cfg. Texts are cut to their widths when read; times
// are seconds since 1970 (for a repeating item actiontime is the interval).
struct ScheduleItem {
    std::string name; // 32
    int64_t actiontime = 0;
    int64_t lastruntime = 0;
    int deaddays = 0;
    int type = 0; // 0 once, else repeat
    int useras = 0;
    int closeras = 0;
    int action = 0;
    int enable = 1;
    std::string workday;             // 8, '0'/'1' per weekday, Sunday first
    std::string starttime;           // 8, "hh:mm"
    std::string endtime;             // 8
    std::string folder = "11111111"; // 9, DELETE MAIL folder mask
    int unused = 0;                  // UNUSED MAILBOX: 1 disables, else deletes

    // The action that runs: unknown numbers run as SEND MAIL.
    int Action() const;
};

class CSchedulerConfig : public CConfigFile {
  public:
    CSchedulerConfig();

    // Items in file order; false only when the file has no "database" root.
    bool GetItems(std::vector<ScheduleItem>& out);
    // Writes the lastruntime of each listed item into the file, re-read
    // under its lock so that an edit made meanwhile is kept; nothing else
    // changes. The n-th file item of a name takes the n-th listed item of
    // that name. False only when the file has no "database" root.
    bool SetLastRunTimes(const std::vector<ScheduleItem>& items);
};
