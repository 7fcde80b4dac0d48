#include "common/digests.h"
#include "common/mailtext.h"
#include "server/foundation/logging.h"
#include "server/scheduler/calendar.h"
#include "tests/server/scheduler/schedulerfixture.h"

namespace fs = std::filesystem;

namespace {

class CalendarTest : public SchedulerTest {
  protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        WriteUsers({"<name>ann</name>\r\n<domain></domain>\r\n<calendarcontrol>1</calendarcontrol>\r\n",
                    "<name>tied</name>\r\n<domain></domain>\r\n<calendarcontrol>1</calendarcontrol>\r\n"
                    "<sendcontrol>1</sendcontrol>\r\n<allowalldomain>0</allowalldomain>\r\n"});
        fs::create_directories(folder / "store/ann");
        fs::create_directories(folder / "store/tied");
        // The run date follows the system's date order; year first here.
        LogTimeFormat = "%Y/%m/%d-%H:%M:%S";
    }

    static CalendarEvent Event(int64_t todo, int startHour, int endHour, std::string repeat) {
        CalendarEvent e;
        e.tododate = todo;
        e.starttime = At(2000, 1, 1, startHour, 0);
        e.endtime = At(2000, 1, 1, endHour, 0);
        e.repeatoption = std::move(repeat);
        return e;
    }

    // The header files of the queued messages.
    std::vector<std::string> QueuedHeaders() {
        WaitForQueueIdle(10000);
        std::vector<std::string> headers;
        for (const auto& entry : fs::directory_iterator(folder / "queue/header"))
            if (!entry.path().filename().string().starts_with("."))
                headers.push_back(ReadFileText(entry.path()));
        return headers;
    }
    std::vector<std::string> QueuedStatus() {
        std::vector<std::string> status;
        for (const auto& entry : fs::directory_iterator(folder / "queue/status"))
            if (!entry.path().filename().string().starts_with("."))
                status.push_back(ReadFileText(entry.path()));
        return status;
    }

    void WriteCalendar(const std::string& mailbox, const std::string& tasks, const std::string& events = {}) {
        Write("store/" + mailbox + "/calendar.dat", "<database>\r\n<event>\r\n" + events +
                                                        "</event>\r\n<task>\r\n" + tasks +
                                                        "</task>\r\n</database>\r\n");
    }
    std::string Status(const std::string& mailbox, size_t index, bool event = false) {
        std::vector<CalendarTask> tasks;
        std::vector<CalendarEvent> events;
        EXPECT_TRUE(LoadCalendarFile(folder / "store" / mailbox / "calendar.dat", tasks, events));
        return event ? events.at(index).status : tasks.at(index).status;
    }
};

TEST_F(CalendarTest, WeekOfMonthStartsWeeksOnSunday) {
    struct Case {
        int year, month, day, week;
    } cases[] = {
        {2024, 6, 1, 1},  {2024, 6, 2, 2},  {2024, 6, 8, 2}, {2024, 6, 9, 3}, // the 1st a Saturday
        {2024, 6, 30, 6}, {2024, 9, 1, 1},  {2024, 9, 7, 1}, {2024, 9, 8, 2}, // the 1st a Sunday
        {2024, 9, 30, 5}, {2024, 3, 31, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WeekOfMonth(At(c.year, c.month, c.day, 12, 0)), c.week) << c.month << "/" << c.day;
}

TEST_F(CalendarTest, EventOccurrences) {
    const int64_t monday = At(2024, 3, 4, 0, 0);
    struct Case {
        const char* what;
        CalendarEvent event;
        int64_t at;
        bool active;
    } cases[] = {
        {"once, inside its hours", Event(monday, 9, 11, ""), At(2024, 3, 4, 10, 0), true},
        {"once, end is exclusive", Event(monday, 9, 11, ""), At(2024, 3, 4, 11, 0), false},
        {"once, another day", Event(monday, 9, 11, ""), At(2024, 3, 5, 10, 0), false},
        {"three pieces happen once", Event(monday, 9, 11, "001|0101000|11111"), At(2024, 3, 6, 10, 0), false},
        {"Mondays and Wednesdays: a Wednesday", Event(monday, 9, 11, "001|0101000|11111|111111111111"),
         At(2024, 3, 6, 10, 0), true},
        {"Mondays and Wednesdays: a Tuesday", Event(monday, 9, 11, "001|0101000|11111|111111111111"),
         At(2024, 3, 5, 10, 0), false},
        {"Mondays and Wednesdays: outside the hours", Event(monday, 9, 11, "001|0101000|11111|111111111111"),
         At(2024, 3, 6, 12, 0), false},
        {"never before its date", Event(monday, 9, 11, "001|1111111|11111|111111111111"),
         At(2024, 3, 3, 10, 0), false},
        // March 2024 begins on a Friday: its second week runs from the 3rd to the 9th.
        {"Tuesdays of weeks 2 and 4: week 2", Event(monday, 9, 11, "0001|0010000|01010|111111111111"),
         At(2024, 3, 5, 10, 0), true},
        {"Tuesdays of weeks 2 and 4: week 3", Event(monday, 9, 11, "0001|0010000|01010|111111111111"),
         At(2024, 3, 12, 10, 0), false},
        {"Tuesdays of weeks 2 and 4: week 4", Event(monday, 9, 11, "0001|0010000|01010|111111111111"),
         At(2024, 3, 19, 10, 0), true},
        {"same date passes the week and weekday rules",
         Event(monday, 9, 11, "00010001|0010000|00001|111111111111"), At(2024, 4, 4, 10, 0), true},
        {"March and September: April", Event(monday, 9, 11, "00000110|1111111|11111|001000001000"),
         At(2024, 4, 10, 10, 0), false},
        {"March and September: September", Event(monday, 9, 11, "00000110|1111111|11111|001000001000"),
         At(2024, 9, 10, 10, 0), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsEventActiveAt(c.at, c.event), c.active) << c.what;

    CalendarEvent ended = Event(monday, 9, 11, "001|1111111|11111|111111111111");
    ended.repeatend = 1;
    ended.repeatenddate = At(2024, 3, 10, 0, 0);
    EXPECT_TRUE(IsEventActiveAt(At(2024, 3, 9, 10, 0), ended));
    EXPECT_FALSE(IsEventActiveAt(At(2024, 3, 11, 10, 0), ended));
}

TEST_F(CalendarTest, TaskMovesFromReminderToDoingToFinished) {
    const std::string message = "Subject: Due %RUNDATE%\r\nBcc: spy@else.test\r\nFrom: boss@else.test\r\n\r\n"
                                "Sent %DATE%\r\n.dot line\r\n";
    WriteCalendar("ann", "<item>\r\n<uid>T1</uid>\r\n<title>" + EncodeBase64Value("Report") +
                             "</title>\r\n<startdate>" + std::to_string(now + 600) +
                             "</startdate>\r\n<enddate>" + std::to_string(now + 3600) +
                             "</enddate>\r\n<status>WAIT</status>\r\n"
                             "<reminder>1</reminder>\r\n<remindertime>900</remindertime>\r\n"
                             "<remindermailbox>ann@example.test;;far@remote.test;</remindermailbox>\r\n"
                             "<remindermessage>" +
                             EncodeBase64Value(message) + "</remindermessage>\r\n</item>\r\n");
    ProcessCalendarReminders();
    EXPECT_EQ(Status("ann", 0), "reminded");
    std::vector<std::string> headers = QueuedHeaders();
    ASSERT_EQ(headers.size(), 1u) << "the remote copy waits in the queue";
    const std::string& header = headers[0];
    EXPECT_NE(header.find("From: ann@example.test\r\n"), std::string::npos) << header;
    EXPECT_NE(header.find("Subject: Due 2024/03/04"), std::string::npos) << header;
    EXPECT_EQ(header.find("Bcc:"), std::string::npos) << header;
    EXPECT_EQ(header.find("boss@else.test"), std::string::npos) << header;
    std::vector<std::string> status = QueuedStatus();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0].find("<mailfrom>ann@example.test</mailfrom>"), std::string::npos) << status[0];
    EXPECT_NE(status[0].find("far@remote.test"), std::string::npos) << status[0];

    // The local copy was delivered at once, %DATE% filled and the dot line intact.
    std::string inbox;
    for (const auto& entry : fs::directory_iterator(folder / "store/ann/INBOX"))
        inbox = ReadFileText(entry.path());
    EXPECT_NE(inbox.find("Sent " + GetRfc822Date(now).substr(0, 16)), std::string::npos) << inbox;
    EXPECT_NE(inbox.find("\r\n..dot line\r\n"), std::string::npos) << inbox;

    now += 600;
    ProcessCalendarReminders();
    EXPECT_EQ(Status("ann", 0), "doing");
    now += 3001;
    ProcessCalendarReminders();
    EXPECT_EQ(Status("ann", 0), "finished");
    EXPECT_EQ(QueuedHeaders().size(), 1u) << "one reminder only";
    EXPECT_NE(Read("store/ann/calendar.dat").find("<title>{BASE64}"), std::string::npos)
        << "only the status is written back";
}

TEST_F(CalendarTest, RemindersGoOnlyWhereTheAccountMaySend) {
    WriteCalendar("tied",
                  "<item>\r\n<uid>T</uid>\r\n<startdate>" + std::to_string(now + 60) +
                      "</startdate>\r\n<enddate>" + std::to_string(now + 120) +
                      "</enddate>\r\n<status>wait</status>\r\n<reminder>1</reminder>\r\n"
                      "<remindertime>90</remindertime>\r\n"
                      "<remindermailbox>x@other.test;y@far.test</remindermailbox>\r\n"
                      "<remindermessage>Subject: hi\r\n\r\nbody\r\n</remindermessage>\r\n</item>\r\n");
    ProcessCalendarReminders();
    EXPECT_EQ(Status("tied", 0), "reminded") << "nothing allowed is nothing to retry";
    EXPECT_TRUE(QueuedHeaders().empty());
    std::string log = SystemLogText();
    EXPECT_NE(log.find("the recipient y@far.test is not allowed"), std::string::npos) << log;
    EXPECT_NE(log.find("the recipient x@other.test is not allowed"), std::string::npos) << log;
}

TEST_F(CalendarTest, RepeatingEventWaitsForItsNextOccurrence) {
    const int64_t monday = At(2024, 3, 4, 0, 0);
    now = At(2024, 3, 4, 9, 30);
    WriteCalendar("ann", "",
                  "<item>\r\n<uid>E</uid>\r\n<tododate>" + std::to_string(monday) +
                      "</tododate>\r\n"
                      "<starttime>" +
                      std::to_string(At(2000, 1, 1, 9, 0)) + "</starttime>\r\n<endtime>" +
                      std::to_string(At(2000, 1, 1, 10, 0)) +
                      "</endtime>\r\n<status>wait</status>\r\n"
                      "<repeatoption>001|0101000|11111|111111111111</repeatoption>\r\n</item>\r\n");
    ProcessCalendarReminders();
    EXPECT_EQ(Status("ann", 0, true), "doing");
    now = At(2024, 3, 4, 10, 30);
    ProcessCalendarReminders();
    EXPECT_EQ(Status("ann", 0, true), "waitnext");
    now = At(2024, 3, 6, 9, 10);
    ProcessCalendarReminders();
    EXPECT_EQ(Status("ann", 0, true), "doing");
}

TEST_F(CalendarTest, UnreadableCalendarsArePassedOver) {
    Write("store/ann/calendar.dat", "not a document");
    ProcessCalendarReminders();
    EXPECT_EQ(Read("store/ann/calendar.dat"), "not a document");
    std::vector<CalendarTask> tasks;
    std::vector<CalendarEvent> events;
    EXPECT_FALSE(LoadCalendarFile(folder / "store/nobody/calendar.dat", tasks, events));
}

} // namespace
