#pragma once

// "Select User" of the group pages: the server's accounts not yet in the page's list (a domain
// administrator's limited to the range); OK returns the records of the selected rows.

#include <vector>

#include "admin/domains/groupentries.h"
#include "admin/frame/features.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitlistview.h"

class CGroupSelectUserDlg : public CKitDialog {
  public:
    CGroupSelectUserDlg(IViewConnection* connection, QWidget* parent = nullptr);
    GroupEntries chosen;          // the page's entries, handed in before the dialog runs
    std::vector<UserItem> result; // after OK: the picked accounts, in row order

    void OnInitDialog() override;
    bool OnOK() override;
    CKitReportList* List() const { return m_list; }

  private:
    IViewConnection* m_connection;
    QString m_primary;
    std::vector<UserItem> m_accounts;
    CKitReportList* m_list = nullptr;
};
