#include "admin/mailsettings/etrndlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/client/adminrequest.h"
#include "admin/client/inputcheck.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "common/xmldoc.h"

CEtrnDlg::CEtrnDlg(bool modify, QWidget* parent) : CKitDialog(parent), m_modify(modify) {
    setWindowTitle(KitTr(modify ? "Modify ETRN" : "Add ETRN"));
    if (!modify)
        m_values.enable = true;
}

void CEtrnDlg::LoadEntry(CXmlDoc& reply) {
    while (reply.FindChildElem()) {
        const std::string tag = reply.GetChildTagName();
        const QString data = QString::fromStdString(reply.GetChildData());
        if (tag == "domain")
            m_values.domain = data;
        else if (tag == "host")
            m_values.host = data;
        else if (tag == "description")
            m_values.description = data;
        else if (tag == "timeout")
            m_values.timeout = data;
        else if (tag == "authuser")
            m_values.user = data;
        else if (tag == "enable")
            m_values.enable = data == "1";
        else if (tag == "isauth")
            m_values.auth = data == "1";
        else if (tag == "authpassword") // the server's placeholder: the password stays there
            m_passwordStored = !data.isEmpty();
    }
}

void CEtrnDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_domain = KitEdit(2153, 67, KitLowerCase, this);
    m_enable = KitCheck(2137, KitTr("Enable"), this);
    m_host = KitEdit(2133, 256, KitPlain, this);
    m_description = KitEdit(2149, 128, KitPlain, this);
    m_timeout = KitEdit(1004, 4, KitDigits, this);
    form->addRow(KitTr("Domain"), m_domain);
    if (!m_modify)
        form->addRow(QString(), new QLabel(KitTr("Separate multiple domains with a semicolon (;)"), this));
    form->addRow(QString(), m_enable);
    form->addRow(KitTr("Server"), m_host);
    form->addRow(KitTr("Description"), m_description);
    form->addRow(KitTr("Time out"), KitWithNote(m_timeout, KitTr("seconds")));
    layout->addLayout(form);

    auto* group = new QGroupBox(KitTr("Authentication"), this);
    auto* auth = new QFormLayout(group);
    m_auth = KitCheck(2150, KitTr("Authentication required"), group);
    m_user = KitEdit(2151, 64, KitPlain, group);
    m_password = KitEdit(2152, 64, KitPassword, group);
    auth->addRow(m_auth);
    auth->addRow(KitTr("User"), m_user);
    auth->addRow(KitTr("Password"), m_password);
    layout->addWidget(group);
    layout->addWidget(
        new QLabel(KitTr("Note: A task must also be set up in the Scheduler to download ETRN mail."), this));
    AddOkCancel(layout);

    m_domain->setText(m_values.domain);
    m_domain->setEnabled(!m_modify);
    m_enable->setChecked(m_values.enable);
    m_host->setText(m_values.host);
    m_description->setText(m_values.description);
    m_timeout->setText(m_values.timeout);
    m_auth->setChecked(m_values.auth);
    m_user->setText(m_values.user);
    if (m_modify && m_passwordStored)
        m_password->setPlaceholderText(KitTr("(unchanged)"));
    auto applyAuth = [this] {
        m_user->setEnabled(m_auth->isChecked());
        m_password->setEnabled(m_auth->isChecked());
    };
    applyAuth();
    connect(m_auth, &QCheckBox::toggled, this, applyAuth);
}

bool CEtrnDlg::OnOK() {
    const QString domain = m_domain->text();
    const QString host = m_host->text();
    const QString user = m_user->text();
    int failure = 0;
    if (domain.isEmpty())
        failure = 61478;
    else if (host.isEmpty())
        failure = 61479;
    else if (!CInputCheck::IsDomainList(domain.toStdString()))
        failure = 61480;
    else if (!CInputCheck::IsMailboxName(host.toStdString(), true))
        failure = 61468;
    else if (m_auth->isChecked() && user.isEmpty())
        failure = 61481;
    else if (m_auth->isChecked() && !CInputCheck::HasOnlyMailboxChars(user.toStdString()))
        failure = 61482;
    if (failure != 0) {
        KitMessage(this, failure, QMessageBox::Warning);
        return false;
    }
    m_values = {domain,
                host,
                m_description->text(),
                m_timeout->text(),
                user,
                m_password->text(),
                m_enable->isChecked(),
                m_auth->isChecked()};
    return true;
}

void CEtrnDlg::BuildEtrnBody(CAdminRequest& request) const {
    request.Text("domain", m_values.domain.toStdString())
        .Text("host", m_values.host.toStdString())
        .Text("description", m_values.description.toStdString())
        .Text("timeout", m_values.timeout.toStdString())
        .Flag("enable", m_values.enable)
        .Flag("isauth", m_values.auth)
        .Text("authuser", m_values.user.toStdString());
    // A modify without a new password leaves the stored one.
    if (!m_modify || !m_values.password.isEmpty())
        request.Base64Text("authpassword", m_values.password.toStdString());
}
