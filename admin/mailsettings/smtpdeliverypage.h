#pragma once

// "Remote Delivery": MX lookup or a relay server, and the relay's address, login and sender
// (the delivery and relay elements).

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include "admin/kit/kitsettingsview.h"

class CRemoteDeliveryPage : public CKitSettingsPage {
  public:
    CRemoteDeliveryPage();
    void Load(CXmlDoc& reply) override;
    bool Check() override;
    void WriteBody(CAdminRequest& request) const override;

  private:
    bool RelayInUse() const;
    void UpdateRelayControls();
    void UpdateAuthFields();
    void SetDefaultPort();
    QRadioButton *m_mxLookup, *m_useRelay;
    QCheckBox *m_relayOnFailure, *m_domainDelivery, *m_domainRulesOnFailure, *m_clientTls, *m_relayTls,
        *m_relayAuth;
    QLineEdit *m_host, *m_port, *m_retries, *m_user, *m_password, *m_mailFrom;
    bool m_passwordStored = false;
};
