#pragma once

// The "Export User" dialog behind RunUserExport.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitimport.h"

class CUserExportDlg : public CKitExportDialog {
  public:
    CUserExportDlg(std::vector<UserItem> users, QString domain, QString primary, QWidget* parent = nullptr);
    void OnInitDialog() override;
    void OnExport() override;
    // The whole file as chosen.
    QString BuildText() const;

  private:
    std::vector<UserItem> m_users;
    QString m_domain, m_primary;
};
