#pragma once

// The group list view, feature 27: the mail groups of one domain at a time, added, modified
// and deleted through the group sheet; the view patches its rows and cache after its changes.

#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitdomainbox.h"
#include "admin/kit/kitlistview.h"

class CGroupView : public CKitListView {
  public:
    explicit CGroupView(IViewConnection* connection, QWidget* parent = nullptr);

    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;

    CKitDomainBox* DomainBox() const { return m_domainBox; }
    const std::vector<GroupItem>& Groups() const { return m_groups; }

  protected:
    void Load() override;
    void ClearCaches() override;
    bool CanAdd() const override;

  private:
    void FillList();
    QStringList RowCells(const GroupItem& group) const;
    // The cached group of the row's name in the selected domain, or -1.
    int FindGroup(const QString& name) const;

    CKitDomainBox* m_domainBox;
    std::vector<std::string> m_domainNames;
    std::vector<GroupItem> m_groups;
};
