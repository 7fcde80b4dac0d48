#pragma once

// The user list (feature 26): the accounts of one domain at a time with their quotas, usage
// and times; add and change through the user sheet, delete, and the entries of the import and
// export. Rows and the cached domain usage follow the view's own changes without a reload.

#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitdomainbox.h"
#include "admin/kit/kitlistview.h"

class CUserView : public CKitListView {
  public:
    explicit CUserView(IViewConnection* connection, QWidget* parent = nullptr);

    CKitDomainBox* DomainBox() const { return m_domainBox; }
    const std::vector<UserItem>& Users() const { return m_users; }
    const std::vector<DomainItem>& Domains() const { return m_domains; }

    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;
    void OnBulkUpdate();
    void OnImport();
    void OnImportFile();
    void OnImportWindows();
    void OnExport();
    void UpdateButtons() override;
    void Refresh() override;

  protected:
    void Load() override;
    void ClearCaches() override;
    bool CanAdd() const override { return m_canAdd; }

  private:
    // Modify, Delete and Bulk Update off until the next click.
    void DisableRowButtons();
    void FillList();
    QStringList RowCells(const UserItem& user, bool kiloSpelling = false) const;
    // The cached account of the row in the shown domain; -1 when none.
    int FindUser(const QString& name) const;
    // The cached record of the shown domain; -1 when none.
    int FindDomain() const;
    // The domain as requests name it: empty for the primary domain.
    std::string DomainElement() const;
    QString MemberAddress(const std::string& name) const;
    void BookUsage(int domainIndex, uint64_t oldMail, uint64_t oldNet, uint64_t newMail, uint64_t newNet);
    // Leaves, then joins; one message names every change that failed.
    void ChangeMemberships(const QString& address, const std::vector<GroupSummary>& leave,
                           const std::vector<GroupSummary>& join);
    void NoteEveryone(const UserItem& user);

    CKitDomainBox* m_domainBox;
    std::vector<DomainItem> m_domains;
    std::vector<UserItem> m_users;
    bool m_everyone = false;
    bool m_canAdd = true;
};
