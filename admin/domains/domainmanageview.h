#pragma once

// The domain list view, feature 23.

#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitlistview.h"

class CDomainSheet;

class CDomainManageView : public CKitListView {
  public:
    explicit CDomainManageView(IViewConnection* connection, QWidget* parent = nullptr);

    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;
    void OnRecalculation();

    const std::vector<DomainItem>& Domains() const { return m_domains; }
    // The cells of a domain's row (every column).
    static QStringList RowCells(const DomainItem& item, bool primary);
    // "%lu KB", "%.2f MB" or "%.2f GB" of a value in kilobytes; 0 as total gives "Unlimited".
    static QString FormatKilobytes(uint64_t kilobytes, bool total);

  protected:
    void Load() override;
    void ClearCaches() override { m_domains.clear(); }
    bool CanAdd() const override { return !IsDomainAdmin(); }
    bool CanDelete() const override { return !IsDomainAdmin(); }

  private:
    std::vector<DomainItem> m_domains;
};
