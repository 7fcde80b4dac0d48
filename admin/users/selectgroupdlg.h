#pragma once

// "Select Group" (dialog 163): the server's groups that the account is not in yet, a domain
// administrator's limited to his range.

#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/frame/features.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitlistview.h"

class CSelectGroupDlg : public CKitDialog {
  public:
    CSelectGroupDlg(IViewConnection* connection, std::vector<GroupSummary> exclude,
                    QWidget* parent = nullptr);
    std::vector<GroupSummary> result;
    CKitReportList* List() const { return m_list; }

    void OnInitDialog() override;
    bool OnOK() override;

  private:
    IViewConnection* m_connection;
    std::vector<GroupSummary> m_exclude, m_loaded;
    QString m_mainDomain;
    CKitReportList* m_list = nullptr;
};
