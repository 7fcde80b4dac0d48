#pragma once

// "Export Public Contact": writes the view's contacts to a delimited file, the name first and
// then the chosen fields, values quoted where they need it so the import reads them back.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <vector>

#include "admin/domains/contactitem.h"
#include "admin/kit/kitdialog.h"

class CExportContactDlg : public CKitDialog {
  public:
    CExportContactDlg(std::vector<ContactItem> contacts, QWidget* parent = nullptr);
    void OnInitDialog() override;
    void OnExport();
    QString BuildHeaderLine() const;
    QString BuildContactLine(const ContactItem& contact) const;

  private:
    std::vector<ContactItem> m_contacts;
    QLineEdit* m_path = nullptr;
    std::vector<QCheckBox*> m_fields; // file fields 1 to 18
    QCheckBox *m_header = nullptr, *m_utf8 = nullptr;
    QLabel* m_busy = nullptr;
};
