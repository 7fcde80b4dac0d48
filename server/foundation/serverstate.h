// Process-wide running state of the server: the running flag of every
// listener and worker, the thread lists of the services, and the names and
// folders the host finds at start (beyond those in common/processsettings.h).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/locks.h"
#include "common/threads.h"

enum class RunningFlag {
    Admin,
    Smtp,
    SecureSmtp,
    Pop3,
    SecurePop3,
    Imap,
    SecureImap,
    Ftp,
    SecureFtp,
    Http,
    SecureHttp,
    LdapServer,
    Vexo,
    QueueProcess,
    Scheduler,
    VexoQueue,
    LdapCheckDaemon,
    Count
};
constexpr size_t RunningFlagCount = static_cast<size_t>(RunningFlag::Count);
using RunningFlags = std::array<bool, RunningFlagCount>;

CCriticalLock& RunningFlagsLock();
bool IsRunning(RunningFlag flag);
void SetRunning(RunningFlag flag, bool running);
RunningFlags CopyRunningFlags();

// Names and folders of the running server, read and written under SettingsLock().
struct ServerNames {
    std::filesystem::path queueFolder;
    std::filesystem::path backupFolder;
    std::string hostName;
    std::string serviceBanner;
    std::string bounceMailAddress;
    std::string ehloHostName;
    std::vector<std::string> localDomainNames;
    std::vector<std::string> domainAliasNames;
    bool ntAuthDomainsInUse = false;
    std::string languageName = "english";
    bool autoRunEnabled = true;
    // The server is connected: remote delivery may run now (a dial-up link
    // that is up, or a permanent line).
    bool online = false;
    std::filesystem::path serverCertificateFile;
    std::filesystem::path serverKeyFile;
};
ServerNames GetServerNames();
// Changes the names under SettingsLock().
void UpdateServerNames(const std::function<void(ServerNames&)>& change);

// Session and worker threads of each service; reaped every few seconds and
// stopped at shutdown.
extern CThreadList SmtpSessionThreads;
extern CThreadList SecureSmtpSessionThreads;
extern CThreadList Pop3SessionThreads;
extern CThreadList SecurePop3SessionThreads;
extern CThreadList ImapSessionThreads;
extern CThreadList SecureImapSessionThreads;
extern CThreadList FtpSessionThreads;
extern CThreadList AdminSessionThreads;
extern CThreadList VexoSessionThreads;
extern CThreadList SchedulerTaskThreads;
extern CThreadList DeliveryThreads;
extern CThreadList VexoQueueThreads;
