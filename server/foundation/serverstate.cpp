#include "server/foundation/serverstate.h"

#include "common/processsettings.h"

namespace {
RunningFlags Flags{};
ServerNames Names;
} // namespace

CCriticalLock& RunningFlagsLock() {
    // Never destroyed: threads still running at exit may take it.
    static auto* lock = new CCriticalLock;
    return *lock;
}

bool IsRunning(RunningFlag flag) {
    CLockGuard guard(&RunningFlagsLock());
    return Flags[static_cast<size_t>(flag)];
}

void SetRunning(RunningFlag flag, bool running) {
    CLockGuard guard(&RunningFlagsLock());
    Flags[static_cast<size_t>(flag)] = running;
}

RunningFlags CopyRunningFlags() {
    CLockGuard guard(&RunningFlagsLock());
    return Flags;
}

ServerNames GetServerNames() {
    CLockGuard guard(&SettingsLock());
    return Names;
}

void UpdateServerNames(const std::function<void(ServerNames&)>& change) {
    CLockGuard guard(&SettingsLock());
    change(Names);
}

CThreadList SmtpSessionThreads;
CThreadList SecureSmtpSessionThreads;
CThreadList Pop3SessionThreads;
CThreadList SecurePop3SessionThreads;
CThreadList ImapSessionThreads;
CThreadList SecureImapSessionThreads;
CThreadList FtpSessionThreads;
CThreadList AdminSessionThreads;
CThreadList VexoSessionThreads;
CThreadList SchedulerTaskThreads;
CThreadList DeliveryThreads;
CThreadList VexoQueueThreads;
