#pragma once

// The "LDAP Options" page of the system options: the write password of the local LDAP server
// and anonymous reading. The stored password is never shown: empty edits mean "unchanged",
// and the page's element is saved only after a change on this page.

#include <QCheckBox>
#include <QLineEdit>

#include "admin/kit/kitsettingsview.h"

class CAdvancedLdapPage : public CKitSettingsPage {
  public:
    CAdvancedLdapPage();
    void Load(CXmlDoc& reply) override;
    // Shows 61634 when the two passwords differ.
    bool CheckPasswords();
    void WriteBody(CAdminRequest& request) const override;
    bool IsChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }

  private:
    QLineEdit *m_password, *m_confirm;
    QCheckBox* m_anonymous;
    bool m_changed = false;
};
