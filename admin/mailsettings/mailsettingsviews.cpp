#include "admin/mailsettings/mailsettingsviews.h"

#include "admin/frame/features.h"

void RegisterMailSettingsViews() {
    // The views of this folder register here, one line each.
}
