#include "server/foundation/logging.h"

#include <langinfo.h>
#include <locale.h>

#include "common/branding.h"
#include "platform/eventlog.h"

namespace {
// The short-date order of the locale the process runs in.
std::string LocaleDateFormat() {
    locale_t locale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return "";
    std::string format = ::nl_langinfo_l(D_FMT, locale);
    ::freelocale(locale);
    return format;
}
} // namespace

CLogFile AdminLog;
CLogFile SmtpLog;
CLogFile SmtpSslLog;
CLogFile Pop3Log;
CLogFile Pop3SslLog;
CLogFile ImapLog;
CLogFile ImapSslLog;
CLogFile FtpLog;
CLogFile FtpSslLog;
CLogFile VexoLog;
CLogFile SystemLog;
CLogFile QueueLog;
CLogFile DebugLog;

void OpenLogFiles() {
    static const std::pair<CLogFile*, const char*> Logs[] = {
        {&AdminLog, "admin.log"},     {&SmtpLog, "smtp.log"},       {&SmtpSslLog, "smtpssl.log"},
        {&Pop3Log, "pop3.log"},       {&Pop3SslLog, "pop3ssl.log"}, {&ImapLog, "imap.log"},
        {&ImapSslLog, "imapssl.log"}, {&FtpLog, "ftp.log"},         {&FtpSslLog, "ftpssl.log"},
        {&VexoLog, "vexo.log"},       {&SystemLog, "system.log"},   {&QueueLog, "queue.log"},
        {&DebugLog, "debug.log"},
    };
    for (const auto& [log, name] : Logs)
        log->Open(name);
    LogTimeFormat = ChooseLogTimeFormat(LocaleDateFormat());
}

void ReportErrorEvent(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatLogMessage(format, args);
    va_end(args);
    WriteEventLog(ServerBranding().systemname, EventType::Error, MakeLogText(text));
}
