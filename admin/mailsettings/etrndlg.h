#pragma once

// "Add ETRN" and "Modify ETRN": the domains whose mail a remote server holds, that server,
// and the login the server asks for. A stored password is never shown: an empty password
// field in "Modify ETRN" keeps it.

#include <QCheckBox>
#include <QLineEdit>

#include "admin/kit/kitdialog.h"

class CAdminRequest;
class CXmlDoc;

class CEtrnDlg : public CKitDialog {
  public:
    explicit CEtrnDlg(bool modify, QWidget* parent = nullptr);
    // Modify: the entry from the "protocol" element of the get reply, before the dialog opens.
    void LoadEntry(CXmlDoc& reply);

    void OnInitDialog() override;
    bool OnOK() override;
    void BuildEtrnBody(CAdminRequest& request) const;

  private:
    struct Values {
        QString domain, host, description, timeout = QStringLiteral("300"), user, password;
        bool enable = false, auth = false;
    };
    bool m_modify;
    bool m_passwordStored = false;
    Values m_values;
    QLineEdit *m_domain = nullptr, *m_host = nullptr, *m_description = nullptr, *m_timeout = nullptr,
              *m_user = nullptr, *m_password = nullptr;
    QCheckBox *m_enable = nullptr, *m_auth = nullptr;
};
