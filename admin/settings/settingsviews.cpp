#include "admin/settings/settingsviews.h"

#include "admin/frame/features.h"

void RegisterSettingsViews() {
    // The views of this folder register here, one line each.
}
