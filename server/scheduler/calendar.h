// Users' calendars (calendar.dat in each mailbox folder): reminder mails for
// tasks and events about to begin, and each item's status as its time comes
// and goes ("wait", "reminded", "doing", "waitnext", "finished").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct UserRecord;

struct CalendarTask {
    std::string uid; // 32
    std::string title;
    std::string content;
    int64_t startdate = 0;
    int64_t enddate = 0;
    std::string status;   // 32
    std::string type;     // 32
    std::string priority; // 32
    int reminder = 0;
    std::string remindermailbox; // addresses separated by ";"
    std::string remindermessage; // header, empty line, body
    int64_t remindertime = 0;    // seconds before the start
};

struct CalendarEvent {
    std::string uid;
    std::string title;
    std::string content;
    int64_t tododate = 0;
    int64_t starttime = 0; // only the local hour and minute count
    int64_t endtime = 0;
    std::string status;
    std::string type;
    std::string priority;
    int reminder = 0;
    std::string remindermailbox;
    std::string remindermessage;
    int64_t remindertime = 0;
    std::string repeatoption; // 64, "mode|weekdays|weeks|months"
    int repeatend = 0;
    int64_t repeatenddate = 0;
};

// False when the file is missing, empty or has no "database" root.
bool LoadCalendarFile(const std::filesystem::path& path, std::vector<CalendarTask>& tasks,
                      std::vector<CalendarEvent>& events);
// Writes the status of every listed item (matched by uid) back into the
// file; nothing else changes. False when the file cannot be read or written.
bool SaveCalendarStatus(const std::filesystem::path& path, const std::vector<CalendarTask>& tasks,
                        const std::vector<CalendarEvent>& events);

// A time of 0 means now.
bool IsTaskActiveAt(int64_t time, const CalendarTask& task);
bool IsEventActiveAt(int64_t time, const CalendarEvent& event);
// Week of the month, 1 to 6, weeks starting on Sunday.
int WeekOfMonth(int64_t time);

// Queues the reminder from the account: the account is the envelope sender
// and the From, recipients are the account itself and the addresses its
// sending rights allow (others are logged and left out), and only the
// message's subject and content fields are taken into the header.
// "%DATE%" becomes the current date, "%RUNDATE%" the reminder's own date.
// False when it could not be queued.
bool QueueReminderMail(const UserRecord& account, int64_t reminderTime, const std::string& recipients,
                       const std::string& message);

// One calendar: reminders and status changes, under the calendar lock.
void ProcessCalendarFile(const std::filesystem::path& path, const UserRecord& account);
// Every account with the calendar enabled.
void ProcessCalendarReminders();
