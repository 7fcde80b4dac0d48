#include "platform/eventlog.h"

#include <mutex>
#include <string>
#include <syslog.h>

void WriteEventLog(std::string_view source, EventType type, std::string_view text) {
    int priority = type == EventType::Error ? LOG_ERR : type == EventType::Warning ? LOG_WARNING : LOG_INFO;
    // openlog() keeps the ident pointer and is process-wide: one event at a time.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::string ident(source);
    std::string message(text);
    ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(priority, "%s", message.c_str());
    ::closelog();
}
