#pragma once

// The user import from a file, and what the Windows import shares with it: the per-account
// procedure with the domain's limits and defaults, generated passwords, and the result page.

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitimport.h"
#include "admin/kit/kitlistview.h"

// A password from the cryptographic generator: 16 letters and digits.
QString GenerateImportPassword();

// Adds accounts one by one against the wizard's domain records, which keep the running usage.
class CUserImporter {
  public:
    enum PasswordRule { RandomPassword, FixPassword };
    CUserImporter(std::vector<DomainItem> domains, QString primary);
    // The account with name and domain set: the address checks, the domain's limits and
    // defaults, the password (generated ones returned in generated), the add and the
    // "everyone" membership. Returns the result text's number.
    int Import(UserItem user, const QString& domain, PasswordRule rule, const QString& fixed,
               QString& generated);
    const std::vector<DomainItem>& Domains() const { return m_domains; }

  private:
    std::vector<DomainItem> m_domains;
    QString m_primary;
};

// "Result": one row per account (address, result, a generated password shown this once) and
// "Save passwords..." to keep them in a file of the administrator's own.
class CUserImportResultPage : public CKitPage {
  public:
    CUserImportResultPage();
    void BuildControls() override;
    void OnSetActive() override;
    bool WizardBackAllowed() const override { return false; }
    CKitReportList* List() const { return m_list; }
    void AddRow(const QString& address, int resultId, const QString& password);
    void SavePasswords();
    // Runs the import the first time the page is shown.
    std::function<void(CUserImportResultPage&)> run;

  private:
    bool m_ran = false;
    CKitReportList* m_list = nullptr;
    QPushButton* m_save = nullptr;
};

// The domain box of the import pages: every offered domain, the primary starred.
void FillImportDomains(QComboBox* box, const std::vector<DomainItem>& domains);

class CUserImportSheet;

class CUserMapPage : public CKitPage {
  public:
    explicit CUserMapPage(CUserImportSheet* sheet);
    void BuildControls() override;
    void OnSetActive() override;
    bool OnWizardNext() override;
    CKitFieldMap* Map() const { return m_map; }

  private:
    CUserImportSheet* m_sheet;
    CKitFieldMap* m_map = nullptr;
    QComboBox* m_domain = nullptr;
    QRadioButton *m_random = nullptr, *m_fix = nullptr;
    QLineEdit* m_fixed = nullptr;
};

class CUserImportSheet : public CKitSheet {
  public:
    CUserImportSheet(std::vector<DomainItem> domains, QString primary, QWidget* parent = nullptr);
    CKitImportFilePage* FilePage() const { return m_file; }
    CUserImportResultPage* ResultPage() const { return m_result; }
    void RunImport(CUserImportResultPage& page);

    std::vector<int> columns; // per file column the field index, -1 not imported
    QString defaultDomain;
    CUserImporter::PasswordRule rule = CUserImporter::RandomPassword;
    QString fixedPassword;
    CUserImporter importer;

  private:
    CKitImportFilePage* m_file;
    CUserImportResultPage* m_result;
};
