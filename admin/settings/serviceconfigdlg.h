#pragma once

// The service configuration dialog: bind address, port, client limit, time-out and start mode;
// the access list; and, for the mail and file services, the per-address connection limits.
// It builds the service's element of the 102.14 request; the services view sends it.

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>

#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"

class CAdminRequest;
class CXmlDoc;

// An address list of the dialog: edit 2212, Add 2069, the sorted list 2058, Delete 2070.
// Entries are dotted addresses or prefixes such as "192.168.".
class CServiceIpList : public QWidget {
  public:
    explicit CServiceIpList(QWidget* parent = nullptr);
    void SetJoined(const QString& joined);
    QString Joined() const;
    void OnAdd();
    void OnDelete();
    QListWidget* List() const { return m_list; }

  private:
    QLineEdit* m_edit;
    QListWidget* m_list;
};

class CServiceBasicPage : public CKitPage {
  public:
    CServiceBasicPage();
    void SetValues(const QString& name, const QString& bindIp, const QString& port, int autorun,
                   unsigned maxClients, unsigned timeout, bool restart);
    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    // The stored port text: 1 to 65535 and at most six characters; shows 61565 otherwise.
    bool CheckPort();
    void WriteBody(CAdminRequest& request) const;
    void OnDefaultPort();
    const QString& Port() const { return m_port; }
    bool Restart() const { return m_restart; }

  private:
    bool IsAdmin() const;
    QString m_name, m_bindIp, m_port;
    int m_autorun = 0;
    unsigned m_maxClients = 0, m_timeout = 0;
    bool m_restart = false;
    CKitIpEdit* m_bindEdit = nullptr;
    QLineEdit *m_portEdit = nullptr, *m_clientsEdit = nullptr, *m_timeoutEdit = nullptr;
    QCheckBox *m_autorunBox = nullptr, *m_restartBox = nullptr;
};

class CServiceAccessPage : public CKitPage {
  public:
    CServiceAccessPage();
    void SetValues(int mode, const QString& accessList);
    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    void WriteBody(CAdminRequest& request) const;

  private:
    int m_mode = 0;
    QString m_list;
    QButtonGroup* m_modes = nullptr;
    CServiceIpList* m_ips = nullptr;
};

class CServiceLimitsPage : public CKitPage {
  public:
    CServiceLimitsPage();
    void SetValues(unsigned perAddress, unsigned perMinute, const QString& unlimited);
    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    void WriteBody(CAdminRequest& request) const;

  private:
    unsigned m_perAddress = 0, m_perMinute = 0;
    QString m_unlimited;
    QLineEdit *m_perAddressEdit = nullptr, *m_perMinuteEdit = nullptr;
    CServiceIpList* m_ips = nullptr;
};

class CServiceConfigDlg : public CKitSheet {
  public:
    CServiceConfigDlg(const QString& name, QWidget* parent = nullptr);
    // Reads the service element (the document's root) into the pages.
    void LoadService(CXmlDoc& service);
    void OnInitDialog() override;
    bool OnOK() override;
    // The service element of the 102.14 request, after OK.
    void WriteBody(CAdminRequest& request) const;
    QString Port() const { return m_basic->Port(); }
    bool Restart() const { return m_basic->Restart(); }
    bool HasLimits() const { return m_limits != nullptr; }

  private:
    QString m_name;
    CServiceBasicPage* m_basic;
    CServiceAccessPage* m_access;
    CServiceLimitsPage* m_limits = nullptr;
};
