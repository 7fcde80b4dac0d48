#include "admin/settings/settingsviews.h"

#include "admin/frame/features.h"
#include "admin/settings/antivirusview.h"
#include "admin/settings/backupview.h"
#include "admin/settings/certview.h"
#include "admin/settings/internetview.h"
#include "admin/settings/schedulerview.h"
#include "admin/settings/serviceview.h"
#include "admin/settings/smsview.h"
#include "admin/settings/sysindexpages.h"
#include "admin/settings/sysinfoview.h"
#include "admin/settings/sysoptionview.h"
#include "admin/settings/sysstrings.h"

void RegisterSettingsViews() {
    // The views of this folder register here, one line each.
    AddSystemSetupStrings();
    RegisterConnectedView(0, [](IViewConnection& c) { return std::make_unique<CSystemSetupView>(&c); });
    RegisterConnectedView(1, [](IViewConnection& c) { return std::make_unique<CSystemServiceView>(&c); });
    RegisterConnectedView(2, [](IViewConnection& c) { return std::make_unique<CSysService>(&c); });
    RegisterConnectedView(6, [](IViewConnection& c) { return std::make_unique<CMailGateWayView>(&c); });
    RegisterConnectedView(10, [](IViewConnection& c) { return std::make_unique<CAdvanceSetupView>(&c); });
    RegisterConnectedView(11, [](IViewConnection& c) { return std::make_unique<CAdvancedParaView>(&c); });
    RegisterAntiVirusView();
    RegisterSystemBackupView();
    RegisterScheduleView();
    RegisterSslCertView();
    RegisterInternetParaView();
    RegisterSmsNotifyView();
}
