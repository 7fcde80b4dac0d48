#pragma once

// The POP3 download view, feature 7: the outside POP3 accounts the server collects from (the
// pop3mail table of gateway.cfg), listed, added, changed and deleted with module 112.

#include "admin/kit/kitlistview.h"

class CPop3AccountDlg;

class CPop3View : public CKitListView {
  public:
    explicit CPop3View(IViewConnection* connection, QWidget* parent = nullptr);
    void Refresh() override;
    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;

  protected:
    void Load() override {}

  private:
    // Sends an add or change; true (and a refresh) on "success".
    bool SendAccount(const CAdminRequest& request, bool showServerText);
};

void RegisterPop3View();
