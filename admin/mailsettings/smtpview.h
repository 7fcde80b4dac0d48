#pragma once

// The SMTP settings view, feature 3: ten tab pages read at once with 108.10.13 and saved at
// once with 108.10.14 (the option element, then the delivery rules, header rules and relay).

#include "admin/kit/kitsettingsview.h"

class CSmtpParamView : public CKitSettingsView {
  public:
    enum Tab {
        Basic,
        Filter,
        Remote,
        MailFrom,
        RcptTo,
        OpenRelay,
        Trusted,
        Ehlo,
        DomainDelivery,
        HeaderReplace
    };
    explicit CSmtpParamView(IViewConnection* connection, QWidget* parent = nullptr);

  protected:
    void BuildSetRequest(CAdminRequest& request) const override;
};

void RegisterSmtpParamView();
