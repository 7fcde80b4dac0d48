// The server's thirteen logs and its error events.
#pragma once

#include "common/logfile.h"

extern CLogFile AdminLog;
extern CLogFile SmtpLog;
extern CLogFile SmtpSslLog;
extern CLogFile Pop3Log;
extern CLogFile Pop3SslLog;
extern CLogFile ImapLog;
extern CLogFile ImapSslLog;
extern CLogFile FtpLog;
extern CLogFile FtpSslLog;
extern CLogFile VexoLog;
extern CLogFile SystemLog;
extern CLogFile QueueLog;
extern CLogFile DebugLog;

// Opens the thirteen logs in the log folder and chooses LogTimeFormat.
void OpenLogFiles();

// The system log needs no registration of its source.
inline void RegisterEventLogSource() {}

// printf-style: one error event to the system log.
void ReportErrorEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
