#include "admin/settings/settingsviews.h"

#include "admin/frame/features.h"
#include "admin/settings/antivirusview.h"
#include "admin/settings/backupview.h"
#include "admin/settings/certview.h"
#include "admin/settings/internetview.h"
#include "admin/settings/schedulerview.h"
#include "admin/settings/smsview.h"

void RegisterSettingsViews() {
    // The views of this folder register here, one line each.
    RegisterAntiVirusView();
    RegisterSystemBackupView();
    RegisterScheduleView();
    RegisterSslCertView();
    RegisterInternetParaView();
    RegisterSmsNotifyView();
}
