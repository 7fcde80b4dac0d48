#pragma once

// The rights of mailboxes, one check box each in four groups: the domain's defaults for its
// new mailboxes, an account's own rights, and the bulk update's (each right with an Update box).
// The sheets map the boxes to their records; the page only shows and keeps them.

#include <QDateTimeEdit>

#include <map>
#include <vector>

#include "admin/kit/kitupdatepage.h"

struct MailboxRightBox {
    int id;
    const char* caption;
    int group;        // 0 services, 1 options, 2 net assistants, 3 SMS
    int updateId = 0; // the bulk update's Update box
};

class CMailboxRightsPage : public CKitUpdatePage {
  public:
    // The Update boxes are made for the boxes that name one; the expiry row only when asked.
    CMailboxRightsPage(const QString& caption, std::vector<MailboxRightBox> boxes, bool expiryRow = false);
    const std::vector<MailboxRightBox>& Boxes() const { return m_rights; }

    // The expiry row: 0 none, else the time.
    uint64_t expireTime = 0;
    // Every control disabled: a domain administrator looking at the domain's defaults.
    bool readOnly = false;
    // A right a domain administrator may not change: its box (or its Update box) is disabled.
    void Fix(int id);

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    void OnSetActive() override;

  private:
    std::vector<MailboxRightBox> m_rights;
    bool m_expiryRow;
    std::map<int, bool> m_fixed;
    QCheckBox* m_hasDate = nullptr;
    QDateTimeEdit* m_date = nullptr;
};
