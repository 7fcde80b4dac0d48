#pragma once

// The Connect dialog: the server (local host, or a remote host of the last five) with its
// port, the administrator's name and password. OK logs in; the dialog closes only with a
// session key.

#include <QDialog>

#include "admin/client/adminsettings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

class CConnectDlg : public QDialog {
  public:
    CConnectDlg(const std::string& registryKey, QWidget* parent = nullptr);

    // Results, valid after OK.
    bool IsRemoteHost() const;
    QString Host() const { return m_host; } // "127.0.0.1" for the local host
    QString TypedHost() const { return m_typedHost; }
    unsigned Port() const { return m_port; }
    QString UserName() const;
    QString CryptKey() const { return m_cryptKey; }
    int UserType() const { return m_userType; }
    QString AdminRange() const { return m_adminRange; }

    void OnLocalHost();
    void OnRemoteHost();
    void OnHostSelChange();
    void OnDefaultPort();
    void OnOK();

  private:
    std::string m_key;
    std::vector<HostHistoryEntry> m_history; // one per combo line, in registry order
    QRadioButton* m_local;
    QRadioButton* m_remote;
    QComboBox* m_hosts;
    QLineEdit* m_portEdit;
    QCheckBox* m_defaultPort;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QCheckBox* m_savePassword;
    QCheckBox* m_showAtStartup;

    QString m_host, m_typedHost, m_cryptKey, m_adminRange;
    unsigned m_port = 6000;
    int m_userType = 0;
};
