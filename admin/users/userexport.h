#pragma once

// The "Export User" dialog behind RunUserExport.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitdialog.h"

class CUserExportDlg : public CKitDialog {
  public:
    CUserExportDlg(std::vector<UserItem> users, QString domain, QString primary, QWidget* parent = nullptr);
    void OnInitDialog() override;
    void OnExport();
    // The whole file as chosen.
    QString BuildText() const;

  private:
    std::vector<UserItem> m_users;
    QString m_domain, m_primary;
    QLineEdit* m_path = nullptr;
    std::vector<QCheckBox*> m_fields;
    QCheckBox *m_header = nullptr, *m_utf8 = nullptr;
    QLabel* m_busy = nullptr;
};
