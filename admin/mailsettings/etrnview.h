#pragma once

// The ETRN view, feature 8: the remote servers the scheduler asks with ETRN to deliver the
// mail of some domains, kept in gateway.cfg through module 113.

#include "admin/kit/kitlistview.h"

class CEtrnView : public CKitListView {
  public:
    explicit CEtrnView(IViewConnection* connection, QWidget* parent = nullptr);
    // A refused list keeps the rows shown before.
    void Refresh() override;
    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;

  protected:
    void Load() override;

  private:
    void SendChange(const CAdminRequest& request);
};

// Registers the view of feature 8 and its texts.
void RegisterEtrnView();
