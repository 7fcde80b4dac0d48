#pragma once

// The index pages of "System Status" (feature 30) and "System Logs" (feature 34).

#include "admin/kit/kitindexpage.h"

class CSystemStatusView : public CKitIndexPage {
  public:
    explicit CSystemStatusView(IViewConnection* connection, QWidget* parent = nullptr)
        : CKitIndexPage(connection, 1088, {{61236, 31}, {62904, 32}, {61237, 33}}, parent) {}
};

class CSystemLogView : public CKitIndexPage {
  public:
    explicit CSystemLogView(IViewConnection* connection, QWidget* parent = nullptr)
        : CKitIndexPage(connection, 1091,
                        {{61242, 35},
                         {61238, 36},
                         {61365, 37},
                         {61239, 38},
                         {61366, 39},
                         {61240, 40},
                         {61367, 41},
                         {61243, 42},
                         {61241, 43},
                         {62846, 44},
                         {62886, 45},
                         {62887, 46},
                         {62905, 47},
                         {61348, 48}},
                        parent) {}
};
