#include "tests/server/scheduler/schedulerfixture.h"

namespace {

class DueRuleTest : public SchedulerTest {};

ScheduleItem Once(int64_t at, int64_t last) {
    ScheduleItem item;
    item.type = 0;
    item.actiontime = at;
    item.lastruntime = last;
    return item;
}

ScheduleItem Every(int64_t interval, int64_t last, std::string workday = {}, std::string start = {},
                   std::string end = {}) {
    ScheduleItem item;
    item.type = 1;
    item.actiontime = interval;
    item.lastruntime = last;
    item.workday = std::move(workday);
    item.starttime = std::move(start);
    item.endtime = std::move(end);
    return item;
}

TEST_F(DueRuleTest, OnceItems) {
    struct Case {
        const char* what;
        ScheduleItem item;
        bool due;
    } cases[] = {
        {"at exactly now", Once(now, 0), true},
        {"a second ahead", Once(now + 1, 0), false},
        {"missed by a slow tick or downtime", Once(now - 3600, 0), true},
        {"already ran after its time", Once(now - 3600, now - 3000), false},
        {"ran before its time was moved later", Once(now - 60, now - 7200), true},
        {"action time 0", Once(0, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsItemDue(c.item, now), c.due) << c.what;
}

TEST_F(DueRuleTest, RepeatingItems) {
    struct Case {
        const char* what;
        ScheduleItem item;
        bool due;
    } cases[] = {
        {"interval passed", Every(3600, now - 3600), true},
        {"interval not passed", Every(3600, now - 3599), false},
        {"never ran", Every(3600, 0), true},
        {"interval 0 runs every tick", Every(0, now), true},
        {"last run in the future (clock set back)", Every(3600, now + 600), true},
        {"restart after a week down", Every(86400, now - 7 * 86400), true},
        // 2024-03-04 12:00 UTC is a Monday.
        {"inside window on a workday", Every(60, 0, "0111110", "08:00", "17:00"), true},
        {"before the window", Every(60, 0, "0111110", "13:00", "17:00"), false},
        {"end of window is exclusive", Every(60, 0, "0111110", "08:00", "12:00"), false},
        {"Monday not a workday", Every(60, 0, "1011111", "08:00", "17:00"), false},
        {"equal start and end: all day", Every(60, 0, "0100000", "09:00", "09:00"), true},
        {"hour 24 ends the day", Every(60, 0, "0100000", "11:00", "24:00"), true},
        {"window across midnight", Every(60, 0, "0100000", "22:00", "13:00"), true},
        {"window not applied without workday", Every(60, 0, "", "13:00", "17:00"), true},
        {"window applies after the interval test", Every(3600, now - 60, "1111111", "00:00", "24:00"), false},
        {"short workday text", Every(60, 0, "1", "08:00", "17:00"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsItemDue(c.item, now), c.due) << c.what;
}

} // namespace
