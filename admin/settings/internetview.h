#pragma once

// The Internet settings view, feature 5: online or dial-up with its phone-book entry and
// credentials, and the SOCKS proxy (110.13 / 110.14), with the server's proxy test (110.22).
// Passwords are never shown: an empty field means "unchanged" and is not sent.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "admin/kit/kitsettingsview.h"

class CInternetParaView;

class CInternetDialupPage : public CKitSettingsPage {
  public:
    CInternetDialupPage();
    void Load(CXmlDoc& reply) override;
    bool Check() override;
    void WriteBody(CAdminRequest& request) const override;

  private:
    void UpdateControls(bool markModified);
    void UpdateOnline();
    QRadioButton *m_online, *m_offline;
    QCheckBox *m_useRas, *m_entryCredentials;
    QComboBox* m_line;
    QLineEdit *m_retries, *m_user, *m_password;
    bool m_passwordTyped = false;
};

class CInternetProxyPage : public CKitSettingsPage {
  public:
    explicit CInternetProxyPage(CInternetParaView* view);
    void Load(CXmlDoc& reply) override;
    bool Check() override;
    void WriteBody(CAdminRequest& request) const override;
    void OnTestProxy();

  private:
    void UpdateControls();
    CInternetParaView* m_owner;
    QCheckBox* m_use;
    QComboBox* m_type;
    QLineEdit *m_host, *m_port, *m_user, *m_password;
    QPushButton* m_test;
    bool m_passwordTyped = false;
};

class CInternetParaView : public CKitSettingsView {
  public:
    explicit CInternetParaView(IViewConnection* connection, QWidget* parent = nullptr);
};

void RegisterInternetParaView();
