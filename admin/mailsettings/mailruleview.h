#pragma once

// The mail monitoring view (feature 12) and the signature approval view (feature 13): the
// rules of monitor.cfg through module 118, a domain administrator seeing only the rules about
// mailboxes of his domains.

#include "admin/kit/kitlistview.h"
#include "admin/mailsettings/mailrulekind.h"

class CMailRuleView : public CKitListView {
  public:
    CMailRuleView(const MailRuleKind& kind, IViewConnection* connection, QWidget* parent = nullptr);
    // A refused list keeps the rows shown before.
    void Refresh() override;
    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;

  protected:
    void Load() override;

  private:
    const MailRuleKind& m_kind;
};

// Registers the views of features 12 and 13 and their texts.
void RegisterMailRuleViews();
