#pragma once

// The system information page, feature 0: the memory and disk figures of the server's machine
// as the server formats them (116.15). A domain administrator's list stays empty.

#include <string>

#include "admin/kit/kitlistview.h"
#include "admin/kit/kitview.h"

class CSystemSetupView : public CKitView {
  public:
    explicit CSystemSetupView(IViewConnection* connection, QWidget* parent = nullptr);
    void Refresh() override;
    // Fills the list from a successful 116.15 reply; nothing is sent.
    void ShowSystemInfo(const std::string& reply);
    CKitReportList* List() const { return m_list; }

  private:
    CKitReportList* m_list;
};
