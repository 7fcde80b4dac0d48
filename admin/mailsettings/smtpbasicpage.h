#pragma once

// "Basic Parameters": size and count limits, the postmaster mailbox, the HELO/EHLO name,
// retry and lifetime of queued mail, and the session switches (the first 18 option keys).

#include <QCheckBox>
#include <QLineEdit>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitsettingsview.h"

class CSmtpBasicPage : public CKitSettingsPage {
  public:
    CSmtpBasicPage();
    void Load(CXmlDoc& reply) override;
    bool Store() override;
    bool Check() override;
    void WriteBody(CAdminRequest& request) const override;

  private:
    void UpdateAuthRules();
    CKitUnitField *m_sizes[3], *m_times[3];
    QLineEdit *m_rcptCount, *m_resetCount, *m_hops, *m_remoteTimeout, *m_postmaster, *m_ehloName;
    QCheckBox *m_sendAuth, *m_senderSameAuth, *m_localSendAuth, *m_tnef, *m_startTls, *m_vrfy;
};
