#pragma once

// The dialogs of the certificates view: a new key with its certificate or request, the files
// of a certificate to import, and the parts of an entry's subject and issuer.

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <cstdint>

#include "admin/kit/kitdialog.h"
#include "admin/kit/kitlistview.h"

struct CertAttributes {
    int catype = 0;  // 0 server, 1 e-mail
    int encrypt = 1; // 1: 2048-bit key, 2: 3072-bit key
    uint64_t expire = 0;
    QString country, state, city, org, unit, cn, email;
};

// The country list: "<English name>(<code>)", sorted.
QStringList CertCountries();

class CNewCertDlg : public CKitDialog {
  public:
    // request: a certificate request instead of a self-signed certificate.
    explicit CNewCertDlg(bool request, QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool OnOK() override;
    CertAttributes attributes;

  private:
    bool m_request;
    QDateTime m_opened;
    QRadioButton *m_server = nullptr, *m_personal = nullptr;
    QDateEdit* m_expiry = nullptr;
    QComboBox *m_keySize = nullptr, *m_country = nullptr;
    QLineEdit *m_state = nullptr, *m_city = nullptr, *m_org = nullptr, *m_unit = nullptr, *m_cn = nullptr,
              *m_email = nullptr;
    QLabel* m_cnLabel = nullptr;
};

class CImportCertDlg : public CKitDialog {
  public:
    explicit CImportCertDlg(QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool OnOK() override;
    int catype = 0;
    QString email, certFile, keyFile;

  private:
    QRadioButton *m_server = nullptr, *m_personal = nullptr;
    QLineEdit *m_email = nullptr, *m_cert = nullptr, *m_key = nullptr;
};

class CCertDetailDlg : public CKitDialog {
  public:
    CCertDetailDlg(const QString& name, const QString& issuer, const QString& subject, bool request,
                   QWidget* parent = nullptr);
    void OnInitDialog() override;
    CKitReportList* List() const { return m_list; }

  private:
    QString m_name, m_issuer, m_subject;
    bool m_request;
    CKitReportList* m_list = nullptr;
};

void RegisterCertDialogStrings();
