// The services the host knows, in start order.
#include "server/host/listeners.h"
#include "server/host/ldapserver.h"
#include "server/ftp/ftpsession.h"
#include "server/imap/imapsession.h"
#include "server/pop3/pop3session.h"
#include "server/queue/queueprocess.h"
#include "server/scheduler/dialupguard.h"
#include "server/scheduler/scheduler.h"
#include "server/smtp/smtpsession.h"
#include "server/sms/vexoqueuethread.h"
#include "server/sms/vexosession.h"

#include "server/adminsvc/adminconnection.h"

const std::vector<ListenerSpec>& ListenerTable() {
    static const std::vector<ListenerSpec> table = {
        {"admin",
         "ADMIN",
         6000,
         300,
         true,
         10,
         RunningFlag::Admin,
         &AdminSessionThreads,
         &AdminLog,
         [] { return static_cast<CServiceSession*>(&AdminListener()); },
         {}},
        {"smtp", "SMTP", 25, 300, false, 64, RunningFlag::Smtp, &SmtpSessionThreads, &SmtpLog,
         []() -> CServiceSession* { return &SmtpListener(); }, ApplySmtpSettings},
        {"smtpssl", "Secure SMTP", 465, 300, true, 64, RunningFlag::SecureSmtp, &SecureSmtpSessionThreads,
         &SmtpSslLog, []() -> CServiceSession* { return &SecureSmtpListener(); }, ApplySmtpSettings},
        {"pop3", "POP3", 110, 300, false, 64, RunningFlag::Pop3, &Pop3SessionThreads, &Pop3Log,
         [] { return static_cast<CServiceSession*>(&Pop3Listener()); }, ApplyPop3Settings},
        {"pop3ssl",
         "Secure POP3",
         995,
         300,
         true,
         64,
         RunningFlag::SecurePop3,
         &SecurePop3SessionThreads,
         &Pop3SslLog,
         [] { return static_cast<CServiceSession*>(&SecurePop3Listener()); },
         {}},
        {"imap4",
         "IMAP4",
         143,
         1800,
         false,
         64,
         RunningFlag::Imap,
         &ImapSessionThreads,
         &ImapLog,
         [] { return static_cast<CServiceSession*>(&ImapListener()); },
         ApplyImapSettings},
        {"imap4ssl",
         "Secure IMAP4",
         993,
         1800,
         true,
         64,
         RunningFlag::SecureImap,
         &SecureImapSessionThreads,
         &ImapSslLog,
         [] { return static_cast<CServiceSession*>(&SecureImapListener()); },
         ApplyImapSettings},
        {"ftp", "FTP", 6021, 1800, false, 64, RunningFlag::Ftp, &FtpSessionThreads, &FtpLog,
         []() -> CServiceSession* { return &FtpListener(); }, ApplyFtpSettings},
        {"ftpssl",
         "Secure FTP",
         6990,
         1800,
         true,
         64,
         RunningFlag::SecureFtp,
         &FtpSessionThreads,
         &FtpSslLog,
         []() -> CServiceSession* { return &SecureFtpListener(); },
         ApplyFtpSettings},
        {"vexo",
         "VEXO",
         6060,
         300,
         false,
         10,
         RunningFlag::Vexo,
         &VexoSessionThreads,
         &VexoLog,
         []() -> CServiceSession* { return &VexoListener(); },
         ApplyVexoSettings,
         true},
    };
    return table;
}

const WorkerSpec& VexoQueueWorker() {
    static const WorkerSpec spec{RunningFlag::VexoQueue, VexoQueueThread, {}};
    return spec;
}

const WorkerSpec& QueueWorker() {
    static const WorkerSpec spec{RunningFlag::QueueProcess, QueueThread, {}};
    return spec;
}

const WorkerSpec& SchedulerWorker() {
    static const WorkerSpec spec{RunningFlag::Scheduler, SchedulerThread, HangUpDialUpConnection};
    return spec;
}

const WorkerSpec& LdapCheckWorker() {
    static const WorkerSpec spec{RunningFlag::LdapCheckDaemon, LdapCheckThread, {}};
    return spec;
}
