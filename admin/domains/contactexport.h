#pragma once

// "Export Public Contact": writes the view's contacts to a delimited file, the name first and
// then the chosen fields, values quoted where they need it so the import reads them back.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <vector>

#include "admin/domains/contactitem.h"
#include "admin/kit/kitimport.h"

class CExportContactDlg : public CKitExportDialog {
  public:
    CExportContactDlg(std::vector<ContactItem> contacts, QWidget* parent = nullptr);
    void OnInitDialog() override;
    void OnExport() override;
    QString BuildHeaderLine() const;
    QString BuildContactLine(const ContactItem& contact) const;

  private:
    std::vector<ContactItem> m_contacts;
};
