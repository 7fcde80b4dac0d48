#include "admin/settings/sysoptionldap.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "admin/client/adminrequest.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/settings/sysoptionview.h"
#include "common/xmldoc.h"

CAdvancedLdapPage::CAdvancedLdapPage() : CKitSettingsPage(KitString(61642)) {
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(KitTr("LDAP Write Password"), this);
    auto* form = new QFormLayout(group);
    m_password = KitEdit(1192, 32, KitPassword, group);
    m_confirm = KitEdit(1193, 32, KitPassword, group);
    form->addRow(KitTr("New password"), m_password);
    form->addRow(KitTr("Confirm password"), m_confirm);
    m_anonymous = KitCheck(1307, KitTr("Allow anonymous access (Read information)"), this);
    layout->addWidget(group);
    layout->addWidget(m_anonymous);
    layout->addStretch(1);
    WatchControls();
    for (QLineEdit* edit : {m_password, m_confirm})
        connect(edit, &QLineEdit::textEdited, this, [this] { m_changed = true; });
    connect(m_anonymous, &QCheckBox::clicked, this, [this] { m_changed = true; });
}

void CAdvancedLdapPage::Load(CXmlDoc& reply) {
    // A typed password never outlives a reload, so Reset cannot leave one to be saved later.
    m_password->clear();
    m_confirm->clear();
    m_changed = false;
    bool anonymous = false;
    if (ReadReplySection(reply, "ldapinfo", [&](const std::string& tag, const std::string& data) {
            if (tag == "anonymous")
                anonymous = data == "1";
        }))
        m_anonymous->setChecked(anonymous);
}

bool CAdvancedLdapPage::CheckPasswords() {
    if (m_password->text() == m_confirm->text())
        return true;
    KitMessage(this, 61634, QMessageBox::Critical);
    return false;
}

void CAdvancedLdapPage::WriteBody(CAdminRequest& request) const {
    request.Open("ldapinfo");
    if (!m_password->text().isEmpty())
        request.Text("rootpwd", m_password->text().toStdString());
    request.Flag("anonymous", m_anonymous->isChecked()).Close();
}
