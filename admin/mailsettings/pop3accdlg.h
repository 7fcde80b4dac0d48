#pragma once

// The POP3 download account dialogs: "Add POP3 Account" and "Modify POP3 Account" (one class,
// the same fields), and "Header Detail" for the header fields searched for recipients.

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include "admin/client/adminrequest.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"

class CXmlDoc;

class CHeaderDetailDlg : public CKitDialog {
  public:
    CHeaderDetailDlg(const QString& flags, const QString& field, QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool OnOK() override;
    QString flags, field;

  private:
    QCheckBox* m_boxes[6];
    QLineEdit* m_field;
};

class CPop3AccountDlg : public CKitDialog {
  public:
    enum Mode { Add, Modify };
    explicit CPop3AccountDlg(Mode mode, QWidget* parent = nullptr);
    // Modify: the fields of the server's reply to 112.13 (before the dialog is shown).
    void LoadFromReply(CXmlDoc& reply);
    void OnInitDialog() override;
    bool OnOK() override;
    // The account's fields for 112.10 or 112.12, in the order the server's table keeps them.
    void BuildRequestBody(CAdminRequest& request) const;
    // "%u" of the time for a new account; the stored id for an existing one.
    QString pop3Id;

  private:
    void UpdateDeliveryControls();
    void SetDefaultPort();
    void ShowHeaderDetail();
    Mode m_mode;
    QString m_parseFields = QStringLiteral("111110"), m_userField;
    bool m_passwordStored = false;
    QLineEdit *m_user, *m_host, *m_timeout, *m_port, *m_password, *m_maxTotal, *m_deliveryAddr, *m_errorAddr,
        *m_saveDays;
    CKitUnitField* m_maxSize;
    QRadioButton *m_deliverTo, *m_byHeader, *m_discard, *m_errorDeliverTo;
    QCheckBox *m_enable, *m_saveCopy, *m_autoReplace, *m_ssl;
};
