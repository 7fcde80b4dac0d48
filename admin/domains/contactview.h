#pragma once

// The public contact view, feature 29: the directory's address book, outside contacts and the
// server's accounts, filtered by the domain box; add and modify through the contact sheet,
// delete, import and export.

#include <QComboBox>

#include <string>
#include <vector>

#include "admin/domains/contactitem.h"
#include "admin/kit/kitlistview.h"

class CContactView : public CKitListView {
  public:
    explicit CContactView(IViewConnection* connection, QWidget* parent = nullptr);
    QComboBox* DomainBox() const { return m_domainBox; }
    const std::vector<ContactItem>& Contacts() const { return m_contacts; }

    void OnSelchangeDomain();
    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;
    void OnImport();
    void OnExport();
    void UpdateButtons() override;

  protected:
    void Load() override;
    void ClearCaches() override;

  private:
    void FillDomainBox();
    QStringList m_displayNames, m_domainNames;
    std::vector<ContactItem> m_contacts;
    QComboBox* m_domainBox = nullptr;
};

// The message of a module 129 result (numeric codes mapped, other texts as they are).
void ShowContactResult(QWidget* parent, const std::string& result);
void RegisterContactView();
