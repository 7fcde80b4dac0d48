#include "admin/mailsettings/smtpdeliverypage.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/client/inputcheck.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/mailsettings/smtppage.h"
#include "admin/mailsettings/smtpstrings.h"
#include "common/xmldoc.h"

CRemoteDeliveryPage::CRemoteDeliveryPage() : CKitSettingsPage(KitString(61401)) {
    auto* layout = new QVBoxLayout(this);
    auto* delivery = new QGroupBox(KitTr("Delivery"), this);
    auto* deliveryLayout = new QVBoxLayout(delivery);
    m_mxLookup = KitRadio(1429, KitTr("Look up DNS MX record"), delivery);
    m_useRelay = KitRadio(1430, KitTr("Use relay SMTP server"), delivery);
    m_relayOnFailure = KitCheck(1431, KitTr("Use SMTP relay server when delivery fails"), delivery);
    m_mxLookup->setChecked(true);
    deliveryLayout->addWidget(m_mxLookup);
    deliveryLayout->addWidget(m_relayOnFailure);
    deliveryLayout->addWidget(m_useRelay);
    layout->addWidget(delivery);
    m_domainDelivery = KitCheck(1432, KitTr("Use direct domain delivery"), this);
    m_domainDelivery->setChecked(true);
    m_domainRulesOnFailure =
        KitCheck(1433, KitTr("Use the following rules when direct domain delivery fails"), this);
    m_clientTls = KitCheck(1438, KitTr("Use SSL/TLS connection when remote server is available"), this);
    layout->addWidget(m_domainDelivery);
    layout->addWidget(m_domainRulesOnFailure);
    layout->addWidget(m_clientTls);

    auto* relay = new QGroupBox(KitTr("Relay Server"), this);
    auto* form = new QFormLayout(relay);
    m_host = KitEdit(2037, 128, KitPlain, relay);
    form->addRow(KitTr("Relay server host"), m_host);
    m_port = KitEdit(2038, 5, KitDigits, relay);
    m_relayTls = KitCheck(1524, KitTr("Use SSL"), relay);
    QPushButton* defaultPort = KitButton(3, KitTr("Default Port"), relay);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(m_port);
    portRow->addWidget(m_relayTls);
    portRow->addWidget(defaultPort);
    portRow->addStretch(1);
    form->addRow(KitTr("Relay server port"), portRow);
    m_retries = KitEdit(2039, 1, KitDigits, relay);
    m_retries->setText(QStringLiteral("3"));
    form->addRow(KitTr("Number of retries on failure"), m_retries);
    m_relayAuth = KitCheck(2067, KitTr("Relay server requires authentication"), relay);
    form->addRow(m_relayAuth);
    m_user = KitEdit(2041, 128, KitPlain, relay);
    form->addRow(KitTr("Username"), m_user);
    m_password = KitEdit(2042, 64, KitPassword, relay);
    form->addRow(KitTr("Password"), m_password);
    m_mailFrom = KitEdit(2040, 128, KitLowerCase, relay);
    form->addRow(KitTr("Address as mail from"), m_mailFrom);
    layout->addWidget(relay);
    layout->addStretch(1);

    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(m_mxLookup), static_cast<QAbstractButton*>(m_useRelay),
          static_cast<QAbstractButton*>(m_relayOnFailure)})
        connect(button, &QAbstractButton::clicked, this, [this] { UpdateRelayControls(); });
    connect(m_domainDelivery, &QCheckBox::clicked, this,
            [this] { m_domainRulesOnFailure->setEnabled(m_domainDelivery->isChecked()); });
    connect(m_relayAuth, &QCheckBox::clicked, this, [this] { UpdateAuthFields(); });
    connect(m_relayTls, &QCheckBox::clicked, this, [this] { SetDefaultPort(); });
    connect(defaultPort, &QPushButton::clicked, this, [this] { SetDefaultPort(); });
    WatchControls();
    UpdateRelayControls();
}

void CRemoteDeliveryPage::SetDefaultPort() {
    m_port->setText(m_relayTls->isChecked() ? QStringLiteral("465") : QStringLiteral("25"));
}

bool CRemoteDeliveryPage::RelayInUse() const {
    return !m_mxLookup->isChecked() || m_relayOnFailure->isChecked();
}

void CRemoteDeliveryPage::UpdateAuthFields() {
    const bool on = m_relayAuth->isChecked() && RelayInUse();
    m_user->setEnabled(on);
    m_password->setEnabled(on);
}

void CRemoteDeliveryPage::UpdateRelayControls() {
    m_domainRulesOnFailure->setEnabled(m_domainDelivery->isChecked());
    m_relayOnFailure->setEnabled(m_mxLookup->isChecked());
    const bool relay = RelayInUse();
    for (QWidget* widget :
         std::initializer_list<QWidget*>{m_host, m_port, m_relayTls, m_retries, m_mailFrom, m_relayAuth})
        widget->setEnabled(relay);
    UpdateAuthFields();
}

void CRemoteDeliveryPage::Load(CXmlDoc& reply) {
    const std::pair<const char*, QCheckBox*> flags[] = {{"directdeliveryfail", m_relayOnFailure},
                                                        {"allowdomainhost", m_domainDelivery},
                                                        {"domainhostfail", m_domainRulesOnFailure},
                                                        {"enablesslclient", m_clientTls},
                                                        {"relayusessl", m_relayTls},
                                                        {"relayauthenabled", m_relayAuth}};
    const std::pair<const char*, QLineEdit*> texts[] = {{"relayservername", m_host},
                                                        {"relayserverport", m_port},
                                                        {"relayretrytimes", m_retries},
                                                        {"relayauthuser", m_user},
                                                        {"relaymailfrom", m_mailFrom}};
    auto visit = [&](const std::string& tag, const QString& value) {
        if (tag == "deliverymode") {
            const bool relay = KitLeadingNumber(value) != 0;
            m_useRelay->setChecked(relay);
            m_mxLookup->setChecked(!relay);
        }
        for (const auto& [key, box] : flags)
            if (tag == key)
                box->setChecked(KitLeadingNumber(value) != 0);
        for (const auto& [key, edit] : texts)
            if (tag == key)
                edit->setText(value);
        // The server sends a stand-in for a stored password; it is never shown.
        if (tag == "relayauthpassword") {
            m_passwordStored =
                !value.isEmpty() && value.compare(QStringLiteral("{BASE64}"), Qt::CaseInsensitive) != 0;
            m_password->clear();
            m_password->setPlaceholderText(m_passwordStored ? KitTr("(unchanged)") : QString());
        }
    };
    ForEachGroupChild(reply, "delivery", visit);
    ForEachGroupChild(reply, "relay", visit);
    UpdateRelayControls();
}

bool CRemoteDeliveryPage::Check() {
    if (!RelayInUse())
        return true;
    const std::string host = Utf8(m_host->text());
    if (host.empty() || !CInputCheck::IsMailboxName(host, true)) {
        KitMessage(this, SmtpText::BadHostName, QMessageBox::Warning);
        m_host->setFocus();
        return false;
    }
    const std::string user = Utf8(m_user->text());
    if (m_relayAuth->isChecked() && (user.empty() || !CInputCheck::HasOnlyMailboxChars(user))) {
        KitMessage(this, SmtpText::BadName, QMessageBox::Warning);
        m_user->setFocus();
        return false;
    }
    return true;
}

void CRemoteDeliveryPage::WriteBody(CAdminRequest& request) const {
    request.Open("delivery")
        .Flag("deliverymode", !m_mxLookup->isChecked())
        .Flag("directdeliveryfail", m_relayOnFailure->isChecked())
        .Flag("allowdomainhost", m_domainDelivery->isChecked())
        .Flag("domainhostfail", m_domainRulesOnFailure->isChecked())
        .Flag("enablesslclient", m_clientTls->isChecked())
        .Close();
    request.Open("relay")
        .Text("relayservername", Utf8(m_host->text()))
        .Text("relayserverport", Utf8(m_port->text()))
        .Flag("relayusessl", m_relayTls->isChecked())
        .Text("relayretrytimes", Utf8(m_retries->text()))
        .Flag("relayauthenabled", m_relayAuth->isChecked())
        .Text("relayauthuser", Utf8(m_user->text()))
        .Text("relayauthpassword", PasswordWireText(m_password->text(), m_passwordStored))
        .Text("relaymailfrom", Utf8(m_mailFrom->text()))
        .Close();
}
