#pragma once

// "Import Contact": file, field map, the contacts read, and the result of adding each one.
// Every imported entry is an outside contact.

#include <vector>

#include "admin/domains/contactitem.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitimport.h"
#include "admin/kit/kitlistview.h"

class CContactImportSheet;

class CContactMapPage : public CKitPage {
  public:
    explicit CContactMapPage(CContactImportSheet* sheet);
    void BuildControls() override;
    void OnSetActive() override;
    bool OnWizardNext() override;
    CKitFieldMap* Map() const { return m_map; }

  private:
    CContactImportSheet* m_sheet;
    CKitFieldMap* m_map = nullptr;
};

// "Contact List" (the contacts read, Next adds them) and "Result" (those the server took).
class CContactListPage : public CKitPage {
  public:
    CContactListPage(CContactImportSheet* sheet, bool result);
    void BuildControls() override;
    void OnSetActive() override;
    bool OnWizardNext() override;
    bool WizardBackAllowed() const override { return !m_result; }
    CKitReportList* List() const { return m_list; }

  private:
    CContactImportSheet* m_sheet;
    bool m_result;
    CKitReportList* m_list = nullptr;
};

class CContactImportSheet : public CKitSheet {
  public:
    explicit CContactImportSheet(QWidget* parent = nullptr);
    CKitImportFilePage* FilePage() const { return m_file; }

    // The file's field names; false when the file cannot be read.
    bool ReadFieldNames(QStringList& names) const;
    // Reads the records with the map (one target index per file column, -1 skipped).
    void LoadContacts(const std::vector<int>& map);
    void ImportContacts();
    bool AddContact(const ContactItem& contact) const;

    std::vector<ContactItem> parsed, imported;

  private:
    CKitImportFilePage* m_file;
};
