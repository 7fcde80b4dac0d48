#include "server/tray/traycontrol.h"

#include "common/threads.h"
#include "server/foundation/serverstate.h"
#include "server/host/startup.h"
#include "server/host/syshelpers.h"

namespace {

// Without the admin listener nobody could manage the server: everything
// else is stopped again.
TrayState AdminCheck(bool stopOthers) {
    if (IsRunning(RunningFlag::Admin))
        return TrayState::Running;
    if (stopOthers)
        StopServicesExceptAdmin();
    return TrayState::Stopped;
}

} // namespace

TrayState StartTrayServer() {
    if (StartNetworking()) {
        LoadServerConfiguration();
        if (GetServerNames().autoRunEnabled)
            StartAllServices();
    }
    return AdminCheck(true);
}

TrayState ToggleTrayServer() {
    bool wasRunning = IsRunning(RunningFlag::Admin);
    if (wasRunning) {
        StopAllServices();
    } else {
        LoadServerConfiguration();
        StartAllServices();
    }
    return AdminCheck(!wasRunning);
}

void ShutdownTrayServer() {
    ShutdownServer();
}

void RunWizardWhenNoDomain() {
    if (!HasDomains())
        RunInitializers();
}
