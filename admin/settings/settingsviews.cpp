#include "admin/settings/settingsviews.h"

#include "admin/frame/features.h"
#include "admin/settings/antivirusview.h"

void RegisterSettingsViews() {
    // The views of this folder register here, one line each.
    RegisterAntiVirusView();
}
