#pragma once

// The "Domain Settings" index page, feature 22.

#include "admin/kit/kitindexpage.h"

class CDomainSetView : public CKitIndexPage {
  public:
    explicit CDomainSetView(IViewConnection* connection, QWidget* parent = nullptr)
        : CKitIndexPage(connection, 1089, {{61244, 23}, {61245, 24}}, parent) {}
};
