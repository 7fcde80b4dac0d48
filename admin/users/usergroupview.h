#pragma once

// The "User and Group" index page (feature 25): one entry per user feature; a double-click
// leads to it. Public contacts are offered to system administrators only.

#include "admin/kit/kitindexpage.h"

class CUserGroupView : public CKitIndexPage {
  public:
    explicit CUserGroupView(IViewConnection* connection, QWidget* parent = nullptr);

  protected:
    std::vector<KitIndexEntry> Entries() const override;
};
