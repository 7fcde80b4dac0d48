#pragma once

// The change-password view, feature 20: the logged-in administrator changes his own password
// (124.14). Modified while Apply is enabled, so the window asks before it leaves unsaved input.

#include <QLineEdit>

#include "admin/kit/kitsettingsview.h"

class CChgPasswdPage : public CKitSettingsPage {
  public:
    CChgPasswdPage();
    void Load(CXmlDoc&) override {}
    bool Check() override;
    void WriteBody(CAdminRequest& request) const override;
    void Clear();
    QString userName;

  private:
    QLineEdit *m_old, *m_new, *m_confirm;
};

class CChgPasswdView : public CKitSettingsView {
  public:
    explicit CChgPasswdView(IViewConnection* connection, QWidget* parent = nullptr);
    // Empties the fields and leaves the view unmodified; nothing is sent.
    void Refresh() override;
    // Checks, sends 124.14 and reports; true when the server changed the password.
    bool Apply() override;

  private:
    CChgPasswdPage* m_page;
};

// Registers the view of feature 20 and its texts.
void RegisterChgPasswdView();
