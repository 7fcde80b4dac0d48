#include "server/scheduler/calendar.h"

#include <cstdlib>
#include <ctime>

#include "common/accounts/domainrule.h"
#include "common/accounts/userauthconfig.h"
#include "common/configfile.h"
#include "common/configkeys.h"
#include "common/digests.h"
#include "common/mailtext.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "common/xmldoc.h"
#include "server/foundation/logging.h"
#include "server/queue/servermail/addresschecks.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuewriter.h"
#include "server/scheduler/accountfolders.h"
#include "server/scheduler/scheduler.h"

namespace fs = std::filesystem;

namespace {

// Fields of the header that a reminder's own text may set.
const char* const KeptHeaderFields[] = {"subject", "mime-version", "content-type",
                                        "content-transfer-encoding"};

int64_t Number(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool Is(const std::string& status, const char* word) {
    return ToLower(status) == word;
}

// The child elements of the current item by lower-case name.
template <typename Apply> void ReadItems(CXmlDoc& doc, const char* block, Apply apply) {
    if (!FindConfigPath(doc, {block}))
        return;
    doc.IntoElem();
    while (doc.FindElem("item")) {
        doc.ResetChildPos();
        auto record = apply.Start();
        while (doc.FindChildElem())
            apply.Field(record, ToLower(doc.GetChildTagName()), doc.GetChildData());
        apply.Done(std::move(record));
    }
}

// Fields tasks and events share; false when the key is none of them.
template <typename Item> bool CommonField(Item& item, const std::string& key, const std::string& value) {
    if (key == "uid")
        item.uid = CutToWidth(value, 33);
    else if (key == "title")
        item.title = DecodeBase64Value(value);
    else if (key == "content")
        item.content = DecodeBase64Value(value);
    else if (key == "status")
        item.status = CutToWidth(value, 33);
    else if (key == "type")
        item.type = CutToWidth(value, 33);
    else if (key == "priority")
        item.priority = CutToWidth(value, 33);
    else if (key == "reminder")
        item.reminder = static_cast<int>(Number(value));
    else if (key == "remindermailbox")
        item.remindermailbox = value;
    else if (key == "remindermessage")
        item.remindermessage = DecodeBase64Value(value);
    else if (key == "remindertime")
        item.remindertime = Number(value);
    else
        return false;
    return true;
}

template <typename Item> struct Collector {
    std::vector<Item>& out;
    Item Start() { return Item{}; }
    void Done(Item&& item) { out.push_back(std::move(item)); }
    void Field(Item& item, const std::string& key, const std::string& value);
};

template <>
void Collector<CalendarTask>::Field(CalendarTask& t, const std::string& key, const std::string& value) {
    if (CommonField(t, key, value))
        return;
    if (key == "startdate")
        t.startdate = Number(value);
    else if (key == "enddate")
        t.enddate = Number(value);
}

template <>
void Collector<CalendarEvent>::Field(CalendarEvent& e, const std::string& key, const std::string& value) {
    if (CommonField(e, key, value))
        return;
    if (key == "tododate")
        e.tododate = Number(value);
    else if (key == "starttime")
        e.starttime = Number(value);
    else if (key == "endtime")
        e.endtime = Number(value);
    else if (key == "repeatoption")
        e.repeatoption = CutToWidth(value, 65);
    else if (key == "repeatend")
        e.repeatend = static_cast<int>(Number(value));
    else if (key == "repeatenddate")
        e.repeatenddate = Number(value);
}

template <typename Item> void WriteStatus(CXmlDoc& doc, const char* block, const std::vector<Item>& items) {
    if (!FindConfigPath(doc, {block}))
        return;
    doc.IntoElem();
    while (doc.FindElem("item")) {
        std::string uid;
        doc.ResetChildPos();
        while (doc.FindChildElem())
            if (ToLower(doc.GetChildTagName()) == "uid")
                uid = CutToWidth(doc.GetChildData(), 33);
        if (uid.empty())
            continue;
        const Item* match = nullptr;
        for (const Item& item : items)
            if (ToLower(item.uid) == ToLower(uid)) {
                match = &item;
                break;
            }
        if (!match)
            continue;
        doc.ResetChildPos();
        while (doc.FindChildElem())
            if (ToLower(doc.GetChildTagName()) == "status") {
                doc.SetChildData(match->status);
                break;
            }
    }
}

bool LocalTime(int64_t when, std::tm& out) {
    return SchedulerLocalTime(when, out);
}

// The moment of the day of base at hour:minute, keeping base's seconds.
int64_t AtTimeOfDay(const std::tm& base, int hour, int minute) {
    std::tm moment = base;
    moment.tm_hour = hour;
    moment.tm_min = minute;
    moment.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&moment));
}

bool Flag(const std::string& text, size_t index) {
    return index < text.size() && text[index] == '1';
}

// The date of the reminder in the system's date order.
std::string RunDateText(const std::tm& local) {
    std::string order = LogTimeFormat.load();
    const char* format = order.starts_with("%m")   ? "%m/%d/%Y"
                         : order.starts_with("%d") ? "%d/%m/%Y"
                                                   : "%Y/%m/%d";
    char buffer[32];
    size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

// The lines of the message's header block (folded lines joined to their
// field) and the body after the empty line.
void SplitMessage(const std::string& message, std::vector<std::string>& fields, std::string& body) {
    size_t pos = 0;
    while (pos < message.size()) {
        size_t end = message.find_first_of("\r\n", pos);
        std::string line = message.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t next = end == std::string::npos ? message.size() : end + 1;
        if (end != std::string::npos && message[end] == '\r' && next < message.size() &&
            message[next] == '\n')
            ++next;
        pos = next;
        if (line.empty())
            break;
        if ((line[0] == ' ' || line[0] == '\t') && !fields.empty())
            fields.back() += "\r\n" + line;
        else
            fields.push_back(line);
    }
    body = pos < message.size() ? message.substr(pos) : std::string();
}

bool KeptField(const std::string& field) {
    size_t colon = field.find(':');
    if (colon == std::string::npos)
        return false;
    std::string name = ToLower(field.substr(0, colon));
    TrimString(name, TrimBoth, " \t");
    for (const char* kept : KeptHeaderFields)
        if (name == kept)
            return true;
    return false;
}

// Whether the account may send to the address, as its SMTP sending rights say.
bool MaySendTo(const UserRecord& account, const std::string& address) {
    const std::string own = AccountAddress(account);
    if (ToLower(address) == ToLower(own) || account.sendcontrol != 1)
        return true;
    return DomainRuleAllows(account, address, own, IsLocalAddress);
}

} // namespace

bool LoadCalendarFile(const fs::path& path, std::vector<CalendarTask>& tasks,
                      std::vector<CalendarEvent>& events) {
    tasks.clear();
    events.clear();
    std::string text = ReadFileText(path);
    CXmlDoc doc;
    if (text.empty() || !doc.SetDoc(text) || !HasDatabase(doc))
        return false;
    ReadItems(doc, "task", Collector<CalendarTask>{tasks});
    ReadItems(doc, "event", Collector<CalendarEvent>{events});
    return true;
}

bool SaveCalendarStatus(const fs::path& path, const std::vector<CalendarTask>& tasks,
                        const std::vector<CalendarEvent>& events) {
    CConfigEdit edit(path);
    std::string text = ReadFileText(path);
    CXmlDoc doc;
    if (text.empty() || !doc.SetDoc(text) || !HasDatabase(doc))
        return false;
    WriteStatus(doc, "task", tasks);
    WriteStatus(doc, "event", events);
    return doc.GetDoc().empty() || WriteFileText(path, doc.GetDoc(), false);
}

bool IsTaskActiveAt(int64_t time, const CalendarTask& task) {
    if (time == 0)
        time = SchedulerNow();
    return task.startdate <= time && time <= task.enddate;
}

int WeekOfMonth(int64_t time) {
    if (time == 0)
        time = SchedulerNow();
    std::tm local{};
    if (!LocalTime(time, local))
        return 1;
    const int firstWeekday = ((local.tm_wday - (local.tm_mday - 1)) % 7 + 7) % 7;
    if (firstWeekday == 0)
        return (local.tm_mday + 6) / 7;
    const int firstSunday = 1 + (7 - firstWeekday);
    if (local.tm_mday < firstSunday)
        return 1;
    return (local.tm_mday - firstSunday + 1 + 6) / 7 + 1;
}

bool IsEventActiveAt(int64_t time, const CalendarEvent& event) {
    if (time == 0)
        time = SchedulerNow();
    if ((event.repeatend == 1 && time > event.repeatenddate) || time < event.tododate)
        return false;
    const std::vector<std::string> pieces = SplitString(event.repeatoption, "|", true);
    const bool once = pieces.size() != 4 || Flag(pieces[0], 0);
    std::tm start{}, end{}, day{}, todo{};
    if (!LocalTime(event.starttime, start) || !LocalTime(event.endtime, end) ||
        !LocalTime(once ? event.tododate : time, day) || !LocalTime(event.tododate, todo))
        return false;
    const int64_t begin = AtTimeOfDay(day, start.tm_hour, start.tm_min);
    const int64_t finish = AtTimeOfDay(day, end.tm_hour, end.tm_min);
    if (!once) {
        const std::string& mode = pieces[0];
        const bool sameDate = Flag(mode, 7);
        if (Flag(mode, 5) && Flag(mode, 6) &&
            !(sameDate && day.tm_mon == todo.tm_mon && day.tm_mday == todo.tm_mday) &&
            !Flag(pieces[3], static_cast<size_t>(day.tm_mon)))
            return false;
        // A day of a sixth week counts as the month's fifth week.
        if (Flag(mode, 3) && !(sameDate && day.tm_mday == todo.tm_mday) &&
            !Flag(pieces[2], static_cast<size_t>(std::min(WeekOfMonth(time), 5) - 1)))
            return false;
        if ((Flag(mode, 2) || Flag(mode, 3)) && !sameDate &&
            !Flag(pieces[1], static_cast<size_t>(day.tm_wday)))
            return false;
    }
    return begin <= time && time < finish;
}

bool QueueReminderMail(const UserRecord& account, int64_t reminderTime, const std::string& recipients,
                       const std::string& message) {
    std::tm local{};
    if (!LocalTime(reminderTime, local))
        return false;
    const std::string sender = AccountAddress(account);
    std::string text = ReplaceAll(message, "%DATE%", GetRfc822Date(static_cast<std::time_t>(SchedulerNow())));
    text = ReplaceAll(text, "%RUNDATE%", RunDateText(local));

    std::vector<std::string> allowed;
    for (std::string address : SplitString(recipients, ";", true)) {
        TrimString(address, TrimBoth, " \t");
        if (!IsValidMailAddress(address) || !MaySendTo(account, address)) {
            WriteLog(SystemLog, "Calendar reminder of %s: the recipient %s is not allowed.", sender.c_str(),
                     address.c_str());
            continue;
        }
        allowed.push_back(address);
    }
    // Nothing left to send: done, not retried on every pass.
    if (allowed.empty())
        return true;

    std::vector<std::string> fields;
    std::string body;
    SplitMessage(text, fields, body);
    std::string header = "From: " + sender + "\r\nTo: ";
    for (size_t i = 0; i < allowed.size(); ++i)
        header += (i ? ",\r\n\t" : "") + allowed[i];
    header += "\r\nDate: " + GetRfc822Date(static_cast<std::time_t>(SchedulerNow())) + "\r\n";
    for (const std::string& field : fields)
        if (KeptField(field))
            header += field + "\r\n";
    header += "\r\n";

    QueueMessageSource source;
    source.headerText = header;
    source.bodyBuffer = StuffWireText(body);
    QueueEnvelope envelope;
    envelope.mailFrom = sender;
    envelope.withAuthLine = false;
    envelope.recipients = allowed;
    std::string queueId;
    return StoreInQueue(GetQueueFolder(), source, source.headerText.size() + source.bodyBuffer.size(),
                        envelope, IsLocalAddress, queueId, DeliveryContext::Immediate());
}

void ProcessCalendarFile(const fs::path& path, const UserRecord& account) {
    CConfigEdit edit(path);
    std::vector<CalendarTask> tasks;
    std::vector<CalendarEvent> events;
    if (!LoadCalendarFile(path, tasks, events))
        return;
    const int64_t now = SchedulerNow();
    bool changed = false;
    auto move = [&](std::string& status, const char* word) {
        status = word;
        changed = true;
    };
    for (CalendarTask& task : tasks) {
        if (task.reminder == 1 && Is(task.status, "wait")) {
            const int64_t at = now + task.remindertime;
            if (IsTaskActiveAt(at, task) &&
                QueueReminderMail(account, at, task.remindermailbox, task.remindermessage))
                move(task.status, "reminded");
        }
        if (Is(task.status, "wait") || Is(task.status, "reminded")) {
            if (IsTaskActiveAt(now, task))
                move(task.status, "doing");
        } else if (Is(task.status, "doing") && !IsTaskActiveAt(now, task)) {
            move(task.status, "finished");
        }
    }
    for (CalendarEvent& event : events) {
        if (event.reminder == 1 && (Is(event.status, "wait") || Is(event.status, "waitnext"))) {
            const int64_t at = now + event.remindertime;
            if (IsEventActiveAt(at, event) &&
                QueueReminderMail(account, at, event.remindermailbox, event.remindermessage))
                move(event.status, "reminded");
        }
        if (Is(event.status, "wait") || Is(event.status, "waitnext") || Is(event.status, "reminded")) {
            if (IsEventActiveAt(now, event))
                move(event.status, "doing");
        } else if (Is(event.status, "doing") && !IsEventActiveAt(now, event)) {
            const bool over =
                Flag(event.repeatoption, 0) || (event.repeatend == 1 && now > event.repeatenddate);
            move(event.status, over ? "finished" : "waitnext");
        }
    }
    if (changed)
        SaveCalendarStatus(path, tasks, events);
}

void ProcessCalendarReminders() {
    std::vector<UserRecord> users;
    CUserAuthConfig().GetAllUsers(users);
    const fs::path root = GetStoreFolder();
    for (const UserRecord& user : users) {
        if (user.calendarcontrol != 1)
            continue;
        std::optional<fs::path> mailbox = AccountFolder(root, user);
        if (!mailbox || !IsRealFolder(*mailbox))
            continue;
        const fs::path file = *mailbox / "calendar.dat";
        std::error_code error;
        if (fs::is_regular_file(fs::symlink_status(file, error)))
            ProcessCalendarFile(file, user);
    }
}
