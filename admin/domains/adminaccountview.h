#pragma once

// The administrator view, feature 19: the accounts that may log in to this tool, added,
// changed and deleted through module 126. The built-in "admin" is shown as "*admin" and left
// alone.

#include "admin/kit/kitlistview.h"

class CAdminRequest;
class CAddAdminDlg;

class CAdministratorView : public CKitListView {
  public:
    explicit CAdministratorView(IViewConnection* connection, QWidget* parent = nullptr);
    // Keeps the rows when the list cannot be loaded.
    void Refresh() override;
    void UpdateButtons() override;
    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;

    static bool IsBuiltIn(const QString& rowName);

  protected:
    void Load() override {}

  private:
    // A change: "success" refreshes, a refusal shows 61464, no answer 61451.
    void SendChange(const CAdminRequest& request);
    // Runs the add (10) or edit (12) dialog and sends its body on OK.
    void RunDialog(CAddAdminDlg& dialog, int code);
};

// Registers the view of feature 19 and its texts.
void RegisterAdministratorView();
