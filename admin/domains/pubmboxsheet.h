#pragma once

// The public mailbox sheet: "Parameters" (name and limits) and "Permissions" (the three
// account lists), run as a wizard to add a mailbox and as a tabbed dialog to change one.

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/domains/pubmboxview.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"

class CKitReportList;

// The name edit: the characters a folder name may not hold are swallowed as they are typed.
class CFolderNameEdit : public QLineEdit {
  public:
    explicit CFolderNameEdit(int id, QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class CPubMailboxPage1 : public CKitPage {
  public:
    CPubMailboxPage1();
    void SetData(const PublicMailboxItem& item, bool add);
    void GetData(PublicMailboxItem& item);
    // Reads and checks the controls; false keeps the page (the warning was shown).
    bool Validate();

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override { return Validate(); }

  private:
    QString m_name;
    int64_t m_count = 0;
    int64_t m_size = 0; // bytes
    KitUnitValue m_sizeValue;
    bool m_add = true;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_countEdit = nullptr;
    CKitUnitField* m_sizeField = nullptr;
};

class CPubMailboxPage2 : public CKitPage {
  public:
    CPubMailboxPage2(IViewConnection* connection);
    void SetData(const PublicMailboxItem& item);
    void GetData(PublicMailboxItem& item);

    void BuildControls() override;

    // The entries "Add ->" places: the typed account, or the selected rows.
    QString GetAccountsToAdd();
    bool CheckAccount(const QString& text) const;
    void AddToList(int list);
    void RemoveFromList(int list);
    QListWidget* RightList(int list) const { return m_lists[list]; }

  private:
    void LoadAccounts();
    void FillRightLists();
    void CollectRightLists();
    IViewConnection* m_connection;
    std::string m_lists3[3]; // readlist, writelist, allowlist
    QString m_mainDomain;
    int m_userType = 0;
    QStringList m_adminRange;
    std::vector<UserItem> m_accounts;
    QLineEdit* m_typed = nullptr;
    CKitReportList* m_accountList = nullptr;
    QListWidget* m_lists[3] = {nullptr, nullptr, nullptr};
};

class CPubMailboxSheet : public CKitSheet {
  public:
    CPubMailboxSheet(const QString& caption, IViewConnection* connection, QWidget* parent = nullptr);
    void SetData(const PublicMailboxItem& item, bool add);
    void GetData(PublicMailboxItem& item);
    void OnInitDialog() override;
    CPubMailboxPage2* Page2() const { return m_page2; }

  private:
    PublicMailboxItem m_item;
    CPubMailboxPage1* m_page1;
    CPubMailboxPage2* m_page2;
};
