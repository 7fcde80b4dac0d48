#pragma once

// The Member, Mail Sender and Group Manager pages of the group sheet: accounts picked in the
// Select User dialog, other addresses typed, entries removed; the Member page also imports a
// member file and exports its members.

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "admin/domains/groupentries.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitlistview.h"

class CGroupSheet;

class CGroupAddressPage : public CKitPage {
  public:
    CGroupAddressPage(const QString& caption, KitSortState& sortState, bool memberFiles, bool backAllowed);
    GroupEntries entries;
    bool showGiven = false; // the view handed entries to show (modify mode)

    void BuildControls() override;
    bool WizardBackAllowed() const override { return m_backAllowed; }

    CKitReportList* List() const { return m_list; }
    void OnSelect();
    void OnDelete();
    void OnAddExternal();
    void OnImport();
    void OnExport();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A row and an entry for an address not yet in the list; false when it is there already.
    bool AddEntry(const UserItem& entry);
    void InsertRow(const UserItem& entry);
    CGroupSheet* GroupSheet() const;
    QString GroupName() const;

    KitSortState& m_sort;
    bool m_memberFiles, m_backAllowed;
    std::string m_primary;
    CKitReportList* m_list = nullptr;
    QPushButton* m_delete = nullptr;
    QLineEdit* m_external = nullptr;
};

// "Member" (with Import and Export), "Mail Sender", "Group Manager".
class CAddGroupPage2 : public CGroupAddressPage {
  public:
    CAddGroupPage2();
};
class CAddGroupPage4 : public CGroupAddressPage {
  public:
    CAddGroupPage4();
};
class CAddGroupPage5 : public CGroupAddressPage {
  public:
    CAddGroupPage5();
};

// "Import Group Member": the file and its comment and separator characters.
class CImportGroupMemberDlg : public CKitDialog {
  public:
    explicit CImportGroupMemberDlg(QWidget* parent = nullptr);
    QString fileName;
    QChar comment = QLatin1Char('#');
    QChar separator = QLatin1Char(',');

    void OnInitDialog() override;
    bool OnOK() override;

  private:
    QLineEdit *m_file = nullptr, *m_otherComment = nullptr, *m_otherSeparator = nullptr;
    QRadioButton* m_comments[5] = {};
    QRadioButton* m_separators[5] = {};
};
