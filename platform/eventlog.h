#pragma once

#include <string_view>

enum class EventType { Error, Warning, Information };

// Writes one event to the system log (syslog) under the given source name.
void WriteEventLog(std::string_view source, EventType type, std::string_view text);
