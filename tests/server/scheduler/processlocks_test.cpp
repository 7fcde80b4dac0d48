// The server's process-wide locks outlive the static destructors: threads
// that still run while a failed start exits may take them.
#include <gtest/gtest.h>

#include "server/adminsvc/adminconnection.h"
#include "server/foundation/queuestatistics.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/settingssnapshot.h"
#include "server/pop3/pop3session.h"
#include "server/scheduler/collectshared.h"
#include "server/scheduler/scheduler.h"
#include "tests/common/exitlocks.h"

namespace {
struct CAdminClass : CAdminConnection {
    using CAdminConnection::ClassState;
};
} // namespace

TEST(ServerProcessLocks, UsableWhileTheProcessExits) {
    ExpectLocksUsableAtExit({
        [] { CLockGuard guard(SchedulerLock()); },
        [] { SystemPop3BusyList().Contains("x"); },
        [] { UserPop3BusyList().Contains("x"); },
        [] { CLockGuard guard(RunningFlagsLock()); },
        [] { CLockGuard guard(SystemSettingsLock()); },
        [] { CLockGuard guard(QueueStatisticsLock()); },
        [] { CLockGuard guard(CPop3Session::StateData().lock); },
        [] { CLockGuard guard(CAdminClass().ClassState().lock); },
    });
}
