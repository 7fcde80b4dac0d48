#pragma once

// "Group" (dialog 158) of the user sheet: the account's groups, with the groups to join and
// to leave that the view sends after the account itself was saved.

#include <QPushButton>

#include <functional>
#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/frame/features.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitlistview.h"

// Two records are the same group: equal names, and equal domains or one empty and the other
// the primary domain.
bool SameGroup(const GroupSummary& a, const GroupSummary& b, const QString& mainDomain);

class CAddUserPage2 : public CKitPage {
  public:
    CAddUserPage2();
    std::vector<GroupSummary> shown, toAdd, toRemove;
    QString mainDomain;
    IViewConnection* connection = nullptr; // for the Select Group dialog
    bool everyoneQueued = false;
    // The General page's name, to drop a queued everyone group for an account of that name.
    std::function<QString()> userName;

    // Removes the first entry that is the same group; true when one was removed.
    bool RemoveGroup(const GroupSummary& group, std::vector<GroupSummary>& list) const;
    CKitReportList* List() const { return m_list; }
    void OnSelect();
    void OnRemove();

    void BuildControls() override;
    void ShowValues() override;

  private:
    void InsertRow(const GroupSummary& group);
    CKitReportList* m_list = nullptr;
    QPushButton* m_delete = nullptr;
};
