#include "admin/mailsettings/smtpdomainpage.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>

#include "admin/client/inputcheck.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/mailsettings/smtppage.h"
#include "admin/mailsettings/smtpstrings.h"
#include "common/xmldoc.h"

namespace {

// The rule's fields travel joined by ":" and rules by ";": neither may stand inside a field.
bool HoldsSeparator(const QString& text) {
    return text.contains(QLatin1Char(':')) || text.contains(QLatin1Char(';'));
}

} // namespace

CDomainDeliveryPage::CDomainDeliveryPage() : CKitSettingsPage(KitString(61671)) {
    auto* layout = new QGridLayout(this);
    m_list = NewRuleList(1251, 61672, 140, 61673, 160, this);
    layout->addWidget(m_list, 0, 0);
    auto* side = new QVBoxLayout;
    QPushButton* up = KitButton(1408, KitString(KitText::Up), this);
    QPushButton* down = KitButton(1409, KitString(KitText::Down), this);
    QPushButton* remove = KitButton(2070, KitString(KitText::Delete), this);
    side->addWidget(up);
    side->addWidget(down);
    side->addWidget(remove);
    side->addStretch(1);
    layout->addLayout(side, 0, 1);

    auto* detail = new QGroupBox(KitTr("Detail"), this);
    auto* form = new QFormLayout(detail);
    m_domain = KitEdit(2153, 64, KitLowerCase, detail);
    form->addRow(KitTr("Domain name"), m_domain);
    m_host = KitEdit(2133, 128, KitPlain, detail);
    form->addRow(KitTr("Delivery host"), m_host);
    m_port = KitEdit(2134, 5, KitDigits, detail);
    m_port->setText(QStringLiteral("25"));
    QPushButton* defaultPort = KitButton(3, KitTr("Default Port"), detail);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(m_port);
    portRow->addWidget(defaultPort);
    portRow->addStretch(1);
    form->addRow(KitTr("Port"), portRow);
    m_mailFrom = KitEdit(2135, 128, KitLowerCase, detail);
    form->addRow(KitTr("Address as mail from"), m_mailFrom);
    m_auth = KitCheck(1475, KitTr("Requires authentication"), detail);
    form->addRow(m_auth);
    m_user = KitEdit(2151, 128, KitPlain, detail);
    form->addRow(KitTr("Username"), m_user);
    m_password = KitEdit(2152, 64, KitPassword, detail);
    form->addRow(KitTr("Password"), m_password);
    QPushButton* add = KitButton(2069, KitString(KitText::Add), detail);
    form->addRow(add);
    layout->addWidget(detail, 1, 0, 1, 2);
    m_user->setEnabled(false);
    m_password->setEnabled(false);

    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(up, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(down, &QPushButton::clicked, this, [this] { Move(1); });
    connect(defaultPort, &QPushButton::clicked, this, [this] { m_port->setText(QStringLiteral("25")); });
    connect(m_auth, &QCheckBox::clicked, this, [this] {
        m_user->setEnabled(m_auth->isChecked());
        m_password->setEnabled(m_auth->isChecked());
    });
    connect(m_list, &QTreeWidget::itemClicked, this, [this] { ShowRecord(); });
}

void CDomainDeliveryPage::RefreshList() {
    m_list->ClearRows();
    for (const DomainHostRecord& record : m_records)
        m_list->InsertRow({record.domain, record.host});
}

void CDomainDeliveryPage::Load(CXmlDoc& reply) {
    m_records.clear();
    // Older servers kept the rules inside the option element.
    reply.ResetChildPos();
    const char* group = reply.FindChildElem("domaindelivery") ? "domaindelivery" : "option";
    ForEachGroupChild(reply, group, [&](const std::string& tag, const QString& value) {
        if (tag != "domainhost")
            return;
        for (const QString& rule : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList fields = rule.split(QLatin1Char(':'));
            if (fields.size() < 2)
                continue;
            DomainHostRecord record;
            record.domain = fields[0];
            record.host = fields[1];
            if (fields.size() >= 3) {
                const uint64_t port = KitLeadingNumber(fields[2]);
                record.port = port == 0 || port > 65535 ? 25 : static_cast<int>(port);
            }
            if (fields.size() >= 6) {
                record.auth = KitLeadingNumber(fields[3]) == 1;
                record.user = fields[4];
                record.passwordStored = !fields[5].isEmpty() && fields[5].compare(QStringLiteral("{BASE64}"),
                                                                                  Qt::CaseInsensitive) != 0;
            }
            if (fields.size() >= 7)
                record.mailFrom = fields[6];
            m_records.push_back(record);
        }
    });
    RefreshList();
}

void CDomainDeliveryPage::WriteBody(CAdminRequest& request) const {
    request.Open("domaindelivery");
    for (const DomainHostRecord& record : m_records) {
        const QString password =
            QString::fromStdString(PasswordWireText(record.password, record.passwordStored));
        const QStringList fields = {record.domain,         record.host, QString::number(record.port),
                                    FlagText(record.auth), record.user, password,
                                    record.mailFrom};
        request.Text("domainhost", Utf8(fields.join(QLatin1Char(':'))));
    }
    request.Close();
}

void CDomainDeliveryPage::OnAdd() {
    const QString domain = m_domain->text(), host = m_host->text(), user = m_user->text();
    if (domain.isEmpty() || host.isEmpty())
        return;
    if (!CInputCheck::IsMailboxName(Utf8(domain), true)) {
        KitMessage(this, SmtpText::BadDomain, QMessageBox::Warning);
        return;
    }
    if (!CInputCheck::IsMailboxName(Utf8(host), true)) {
        KitMessage(this, SmtpText::BadHostName, QMessageBox::Warning);
        return;
    }
    if (!user.isEmpty() && !CInputCheck::HasOnlyMailboxChars(Utf8(user))) {
        KitMessage(this, SmtpText::BadName, QMessageBox::Warning);
        return;
    }
    if (!m_port->text().isEmpty() && !CInputCheck::IsPortNumber(Utf8(m_port->text())) &&
        KitLeadingNumber(m_port->text()) != 0) {
        KitMessage(this, SmtpText::BadPort, QMessageBox::Warning);
        return;
    }
    for (const QString& text : {user, m_password->text(), m_mailFrom->text()})
        if (HoldsSeparator(text)) {
            KitMessage(this, SmtpText::SeparatorInField, QMessageBox::Warning);
            return;
        }
    DomainHostRecord* record = nullptr;
    for (DomainHostRecord& existing : m_records)
        if (existing.domain.compare(domain, Qt::CaseInsensitive) == 0 &&
            existing.host.compare(host, Qt::CaseInsensitive) == 0)
            record = &existing;
    const bool added = record == nullptr;
    if (added) {
        m_records.push_back({});
        record = &m_records.back();
        record->domain = domain;
        record->host = host;
    }
    if (added || !m_port->text().isEmpty()) {
        const uint64_t port = KitLeadingNumber(m_port->text());
        record->port = port == 0 ? 25 : static_cast<int>(port);
    }
    record->auth = m_auth->isChecked();
    // A rule keeps its password unless a new one was typed.
    if (!m_password->text().isEmpty() || record->user != user)
        record->password = m_password->text();
    if (record->user != user)
        record->passwordStored = false;
    record->user = user;
    record->mailFrom = m_mailFrom->text();
    if (added)
        m_list->InsertRow({record->domain, record->host});
    ClearDetails();
    MarkModified();
}

void CDomainDeliveryPage::ClearDetails() {
    m_domain->clear();
    m_host->clear();
    m_mailFrom->clear();
    m_port->setText(QStringLiteral("25"));
    m_auth->setChecked(false);
    m_user->clear();
    m_password->clear();
    m_password->setPlaceholderText(QString());
    m_user->setEnabled(false);
    m_password->setEnabled(false);
}

void CDomainDeliveryPage::OnDelete() {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.isEmpty())
        return;
    m_records.erase(m_records.begin() + rows.first());
    m_list->DeleteRow(rows.first());
    MarkModified();
}

void CDomainDeliveryPage::Move(int step) {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.size() != 1)
        return;
    const int row = rows.first(), other = row + step;
    if (other < 0 || other >= static_cast<int>(m_records.size()))
        return;
    std::swap(m_records[static_cast<size_t>(row)], m_records[static_cast<size_t>(other)]);
    RefreshList();
    MarkModified();
}

void CDomainDeliveryPage::ShowRecord() {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.size() != 1)
        return;
    const DomainHostRecord& record = m_records[static_cast<size_t>(rows.first())];
    m_domain->setText(record.domain);
    m_host->setText(record.host);
    m_port->setText(QString::number(record.port));
    m_mailFrom->setText(record.mailFrom);
    m_auth->setChecked(record.auth);
    m_user->setText(record.user);
    m_password->clear();
    m_password->setPlaceholderText(record.passwordStored ? KitTr("(unchanged)") : QString());
    m_user->setEnabled(record.auth);
    m_password->setEnabled(record.auth);
}
