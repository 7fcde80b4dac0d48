#pragma once

// The "Add Administrator" and "Edit Administrator" dialogs: one layout, one data exchange.

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <string>

#include "admin/kit/kitdialog.h"

class CAdminRequest;

class CAddAdminDlg : public CKitDialog {
  public:
    explicit CAddAdminDlg(QWidget* parent = nullptr);

    QString userName;
    QString password;
    QString description;
    int type = 0; // 0 super administrator, 1 domain administrator
    QString adminRange;

    void OnInitDialog() override;
    bool OnOK() override;
    // The body of the add or change request.
    virtual void BuildRequestBody(CAdminRequest& request) const;

  protected:
    // The range and type checks shared by both dialogs (after the name checks of an add).
    bool CheckPasswordAndRange();
    void EnableRangeControls();
    void MoveSelected(QListWidget* from, QListWidget* to);
    void FillAllDomains();

    QLineEdit *m_name = nullptr, *m_password = nullptr, *m_confirm = nullptr, *m_description = nullptr;
    QRadioButton *m_super = nullptr, *m_domain = nullptr;
    QListWidget *m_all = nullptr, *m_managed = nullptr;
    QPushButton *m_moveIn = nullptr, *m_moveOut = nullptr;
};

class CEditAdminDlg : public CAddAdminDlg {
  public:
    explicit CEditAdminDlg(QWidget* parent = nullptr);
    // The fields of the 126.13 reply; the stored password is never shown nor kept.
    void LoadFromReply(const std::string& reply);
    bool PasswordChanged() const { return m_passwordChanged; }

    void OnInitDialog() override;
    bool OnOK() override;
    // An unchanged password is left out: the server keeps the stored one.
    void BuildRequestBody(CAdminRequest& request) const override;

  private:
    bool m_passwordChanged = false;
};
