#pragma once

// The index pages of the settings area: "System Setup" (feature 1), "Mail Gateway" (6) and
// "Advanced Settings" (10). Their entries follow the administrator type of the login.

#include "admin/kit/kitindexpage.h"

class CSystemServiceView : public CKitIndexPage {
  public:
    explicit CSystemServiceView(IViewConnection* connection, QWidget* parent = nullptr)
        : CKitIndexPage(connection, 1015, {}, parent) {}

  protected:
    std::vector<KitIndexEntry> Entries() const override;
};

class CMailGateWayView : public CKitIndexPage {
  public:
    explicit CMailGateWayView(IViewConnection* connection, QWidget* parent = nullptr)
        : CKitIndexPage(connection, 2226, {{61228, 7}, {61229, 8}}, parent) {}
};

class CAdvanceSetupView : public CKitIndexPage {
  public:
    explicit CAdvanceSetupView(IViewConnection* connection, QWidget* parent = nullptr)
        : CKitIndexPage(connection, 2226, {}, parent) {}

  protected:
    std::vector<KitIndexEntry> Entries() const override;
};
