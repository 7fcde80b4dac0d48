#include "admin/mailsettings/mailsettingsviews.h"

#include "admin/frame/features.h"
#include "admin/mailsettings/pop3accview.h"
#include "admin/mailsettings/smtpview.h"

void RegisterMailSettingsViews() {
    // The views of this folder register here, one line each.
    RegisterSmtpParamView();
    RegisterPop3View();
}
