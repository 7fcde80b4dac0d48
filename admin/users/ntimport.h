#pragma once

// The import of the server's Windows accounts: list them, pick names, choose the domain and
// the password rule, then add each one as the file import does.

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <vector>

#include "admin/users/userimport.h"

class CNtUserImportSheet;

class CNtUserPage : public CKitPage {
  public:
    explicit CNtUserPage(CNtUserImportSheet* sheet);
    void BuildControls() override;
    bool OnWizardNext() override;
    bool WizardBackAllowed() const override { return false; }
    void OnListUser();
    void OnAddUser();
    void OnDelUser();
    CKitReportList* Listed() const { return m_listed; }
    CKitReportList* Chosen() const { return m_chosen; }

  private:
    CNtUserImportSheet* m_sheet;
    QLineEdit *m_server = nullptr, *m_fixed = nullptr;
    CKitReportList *m_listed = nullptr, *m_chosen = nullptr;
    QComboBox* m_domain = nullptr;
    QRadioButton *m_random = nullptr, *m_nt = nullptr, *m_fix = nullptr;
};

class CNtUserImportSheet : public CKitSheet {
  public:
    CNtUserImportSheet(std::vector<DomainItem> domains, QString primary, QWidget* parent = nullptr);
    void RunImport(CUserImportResultPage& page);

    std::vector<UserItem> listed; // as the server listed them
    QStringList names;            // picked, in order, each once
    QString domain;
    int rule = 0; // 0 random, 1 NT authenticate, 2 fixed
    QString fixedPassword;
    CUserImporter importer;
    CNtUserPage* FirstPage() const { return m_first; }
    CUserImportResultPage* ResultPage() const { return m_result; }

  private:
    CNtUserPage* m_first;
    CUserImportResultPage* m_result;
};
