#include "admin/domains/chgpasswdview.h"

#include <QFormLayout>
#include <QTabBar>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/frame/passwordfield.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"

namespace {

const KitStringEntry kStrings[] = {
    {61556, QT_TRANSLATE_NOOP("AdminStrings", "Change Password")},
    {61557, QT_TRANSLATE_NOOP("AdminStrings", "Old password can't be empty.")},
    {61558, QT_TRANSLATE_NOOP("AdminStrings", "New password can't be empty.")},
    {61559, QT_TRANSLATE_NOOP("AdminStrings", "Confirm password can't be empty.")},
    {61560, QT_TRANSLATE_NOOP("AdminStrings", "New password and confirm password do not match.")},
    {61561, QT_TRANSLATE_NOOP("AdminStrings", "Change password failure.")},
    {61562, QT_TRANSLATE_NOOP("AdminStrings", "Change password success.")},
};

} // namespace

CChgPasswdPage::CChgPasswdPage() : CKitSettingsPage(KitString(61556)) {
    auto* form = new QFormLayout(this);
    // No length limit in the edits: a longer password is refused on Apply, never cut.
    m_old = KitEdit(1100, 0, KitPassword, this);
    m_new = KitEdit(1101, 0, KitPassword, this);
    m_confirm = KitEdit(1102, 0, KitPassword, this);
    form->addRow(KitTr("Old password:"), m_old);
    form->addRow(KitTr("New password:"), m_new);
    form->addRow(KitTr("Confirm password:"), m_confirm);
    WatchControls();
}

void CChgPasswdPage::Clear() {
    m_old->clear();
    m_new->clear();
    m_confirm->clear();
}

bool CChgPasswdPage::Check() {
    const std::pair<QLineEdit*, int> empties[] = {{m_old, 61557}, {m_new, 61558}, {m_confirm, 61559}};
    for (const auto& [edit, message] : empties)
        if (edit->text().isEmpty()) {
            KitMessage(this, message, QMessageBox::Warning);
            edit->setFocus();
            return false;
        }
    for (QLineEdit* edit : {m_old, m_new})
        if (!AdminPasswordFits(this, edit->text())) {
            edit->setFocus();
            return false;
        }
    if (m_new->text() != m_confirm->text()) {
        KitMessage(this, 61560, QMessageBox::Warning);
        m_confirm->setFocus();
        return false;
    }
    return true;
}

void CChgPasswdPage::WriteBody(CAdminRequest& request) const {
    request.Text("username", userName.toStdString())
        .Text("oldpassword", m_old->text().toStdString())
        .Text("newpassword", m_new->text().toStdString());
}

CChgPasswdView::CChgPasswdView(IViewConnection* connection, QWidget* parent)
    : CKitSettingsView(connection, 1111, 1016, 1031, parent), m_page(new CChgPasswdPage) {
    Tabs()->setTabBarAutoHide(true); // one page: a frame around the fields
    AddPage(m_page);
    Refresh();
}

void CChgPasswdView::Refresh() {
    m_page->Clear();
    ClearModified();
}

bool CChgPasswdView::Apply() {
    if (!m_page->Check())
        return false;
    m_page->userName = m_connection ? m_connection->GetUserName() : QString();
    if (m_page->userName.isEmpty()) {
        Message(61561, QMessageBox::Critical);
        return false;
    }
    CAdminRequest request(124, 14);
    m_page->WriteBody(request);
    const KitReply reply = JudgeKitReply(SendAdminRequest(request.Bare()));
    if (reply.kind == KitReply::Success) {
        Message(61562, QMessageBox::Information);
        Refresh();
        return true;
    }
    Message(reply.kind == KitReply::Failure && !reply.resultText.empty() ? 61561 : KitText::NoResponse,
            QMessageBox::Critical);
    return false;
}

void RegisterChgPasswdView() {
    KitAddStrings(kStrings);
    RegisterConnectedView(20, [](IViewConnection& c) { return std::make_unique<CChgPasswdView>(&c); });
}
