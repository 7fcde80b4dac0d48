#pragma once

// The mail filter rules view, feature 4: the system filter rules in the order the server
// tries them, added, changed, deleted and moved up and down through module 109.

#include <cstdint>
#include <string>
#include <vector>

#include "admin/kit/kitlistview.h"

// One rule as listed.
struct FilterRuleItem {
    std::string name, keyword, type;
    std::string content; // decoded, kept whole
    std::string addresses;
    int enable = 0, action = 0, deliverTo = 0, continueNext = 0;
    uint32_t orderId = 0;
};

class CFilterView : public CKitListView {
  public:
    explicit CFilterView(IViewConnection* connection, QWidget* parent = nullptr);
    // Rows stay in rule order: no sorting by name.
    void Refresh() override;
    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;
    void OnUp() { Move(-1); }
    void OnDown() { Move(1); }
    const std::vector<FilterRuleItem>& Rules() const { return m_rules; }

  protected:
    void Load() override;
    void ClearCaches() override { m_rules.clear(); }

  private:
    void PlaceOrderButtons();
    void FillList();
    void Move(int step);
    // Gives the rules unique ascending order numbers on the server (and here) where they are
    // not; with compact, 0, 1, 2 ... False when the server refused one.
    bool Renumber(bool compact);
    bool SendOrder(const std::vector<std::pair<std::string, uint32_t>>& pairs);
    QStringList RowTexts(const FilterRuleItem& rule) const;
    void SendChange(const CAdminRequest& request);
    std::vector<FilterRuleItem> m_rules;
};

// Registers the view of feature 4 and its texts.
void RegisterFilterView();
