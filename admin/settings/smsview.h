#pragma once

// The SMS settings view, feature 17: notices of new mail by SMS through web gateways or a GSM
// modem, the mailboxes allowed to use them and the notice text (127.13 / 127.14), and the
// server's test message (127.16). Gateway passwords stay on the server: a gateway sent
// without one keeps its stored password.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>

#include <vector>

#include "admin/kit/kitlistview.h"
#include "admin/kit/kitsettingsview.h"

class CSmsNotifyView;

struct SmsProviderItem {
    QString isp, ispname, host;
    unsigned port = 0, length = 0;
};
struct SmsGatewayItem {
    QString isp, ispname, host;
    unsigned port = 0, length = 0;
    QString user, servicefor;
    QString pass;            // a new password typed in this session
    bool newPass = false;    // otherwise the server keeps the stored one
    bool passStored = false; // the server holds one for the account
};

class CSmsGatewayPage : public CKitSettingsPage {
  public:
    explicit CSmsGatewayPage(CSmsNotifyView* view);
    void Load(CXmlDoc& reply) override;
    void WriteBody(CAdminRequest& request) const override;
    void OnAdd();
    void OnDelete();
    void OnListClick();
    void OnSendTest();
    bool GatewayMode() const { return m_mode->checkedId() != 1; }
    bool Active() const { return m_active->isChecked(); }
    const std::vector<SmsGatewayItem>& Gateways() const { return m_gateways; }
    CKitReportList* List() const { return m_list; }

  private:
    void UpdateEnabled();
    void UpdateControlStates(int mode);
    void ProviderChosen();
    void ClearEntry();
    CSmsNotifyView* m_owner;
    std::vector<SmsProviderItem> m_providers;
    std::vector<SmsGatewayItem> m_gateways;
    QString m_isp;
    QCheckBox* m_active;
    QButtonGroup* m_mode;
    QLineEdit *m_maxMessages, *m_host, *m_port, *m_length, *m_user, *m_password, *m_serviceFor,
        *m_modemLength, *m_mobile;
    QComboBox *m_provider, *m_interface, *m_baudRate;
    CKitReportList* m_list;
    QPushButton *m_add, *m_delete, *m_test;
};

class CSmsAllowListPage : public CKitSettingsPage {
  public:
    explicit CSmsAllowListPage(CSmsNotifyView* view);
    void Load(CXmlDoc& reply) override;
    void WriteBody(CAdminRequest& request) const override;
    void OnAdd();
    void OnDelete();
    // Fills the account list once after a load (a request of its own).
    void FillAccounts();
    QListWidget* AllowList() const { return m_allow; }
    CKitReportList* Accounts() const { return m_accounts; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void AddEntry(QString entry, bool& added);
    CSmsNotifyView* m_owner;
    bool m_refillAccounts = true;
    QLineEdit* m_mailbox;
    CKitReportList* m_accounts;
    QListWidget* m_allow;
};

class CSmsFormatPage : public CKitSettingsPage {
  public:
    CSmsFormatPage();
    void Load(CXmlDoc& reply) override;
    void WriteBody(CAdminRequest& request) const override;

  private:
    QTextEdit* m_text;
};

class CSmsNotifyView : public CKitSettingsView {
  public:
    explicit CSmsNotifyView(IViewConnection* connection, QWidget* parent = nullptr);
    bool Apply() override;
    CSmsGatewayPage* GatewayPage() const { return m_gateway; }
    CSmsAllowListPage* AllowPage() const { return m_allow; }

  protected:
    void BuildSetRequest(CAdminRequest& request) const override;

  private:
    CSmsGatewayPage* m_gateway;
    CSmsAllowListPage* m_allow;
    CSmsFormatPage* m_format;
};

void RegisterSmsNotifyView();
