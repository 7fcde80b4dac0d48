#include "admin/domains/domaindefaultpages.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeZone>
#include <QVBoxLayout>

#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

namespace {

void DisableAll(QWidget* page) {
    for (QWidget* child : page->findChildren<QWidget*>())
        if (!qobject_cast<QLabel*>(child) && !qobject_cast<QGroupBox*>(child))
            child->setEnabled(false);
}

struct DomainRight {
    MailboxRightBox box;
    uint64_t DomainItem::*field;
    bool inverted;
};
const DomainRight kRights[] = {
    {{1448, QT_TRANSLATE_NOOP("Admin", "Disable POP3"), 0}, &DomainItem::pop3control, false},
    {{1450, QT_TRANSLATE_NOOP("Admin", "Disable IMAP"), 0}, &DomainItem::imapcontrol, false},
    {{1447, QT_TRANSLATE_NOOP("Admin", "Disable Webmail"), 0}, &DomainItem::webmailcontrol, false},
    {{1057, QT_TRANSLATE_NOOP("Admin", "Disable modify userinfo"), 1}, &DomainItem::modifyuserinfo, false},
    {{1453, QT_TRANSLATE_NOOP("Admin", "Disable change password"), 1}, &DomainItem::chgpassword, false},
    {{1058, QT_TRANSLATE_NOOP("Admin", "Disable auto forward"), 1}, &DomainItem::autoforward, false},
    {{1059, QT_TRANSLATE_NOOP("Admin", "Disable auto reply"), 1}, &DomainItem::autoreply, false},
    {{1449, QT_TRANSLATE_NOOP("Admin", "Disable external POP3"), 1}, &DomainItem::externalpop3, false},
    {{1455, QT_TRANSLATE_NOOP("Admin", "Disable public contacts"), 1}, &DomainItem::publiccontact, false},
    {{1451, QT_TRANSLATE_NOOP("Admin", "Disable netstore"), 2}, &DomainItem::netstorecontrol, true},
    {{1452, QT_TRANSLATE_NOOP("Admin", "Disable calendar"), 2}, &DomainItem::calendarcontrol, true},
    {{1454, QT_TRANSLATE_NOOP("Admin", "Disable notes"), 2}, &DomainItem::notebookcontrol, true},
    {{1446, QT_TRANSLATE_NOOP("Admin", "Disable SMS notification"), 3}, &DomainItem::smsnotify, false},
    {{1547, QT_TRANSLATE_NOOP("Admin", "Disable Send SMS"), 3}, &DomainItem::sendsms, false},
};

} // namespace

CMailboxRightsPage* NewDomainRightsPage() {
    std::vector<MailboxRightBox> boxes;
    for (const DomainRight& right : kRights)
        boxes.push_back(right.box);
    return new CMailboxRightsPage(KitTr("Default Mailbox Right"), std::move(boxes), true);
}

void LoadDomainRights(CMailboxRightsPage& page, const DomainItem& item) {
    page.expireTime = item.expiretime;
    for (const DomainRight& right : kRights) {
        const uint64_t value = item.*right.field;
        page.checks[right.box.id] = right.inverted ? value != 1 : value != 0;
    }
}

void StoreDomainRights(const CMailboxRightsPage& page, DomainItem& item) {
    item.expiretime = page.expireTime;
    for (const DomainRight& right : kRights)
        item.*right.field =
            right.inverted ? (page.Checked(right.box.id) ? 0 : 1) : (page.Checked(right.box.id) ? 1 : 0);
}

CAddDomainPage6::CAddDomainPage6(const QString& caption)
    : CKitPage(caption.isEmpty() ? KitTr("Default Mailbox Send/Recv") : caption) {}

void CAddDomainPage6::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(KitTr("Send/Recv"), this);
    auto* inner = new QVBoxLayout(group);
    m_send = KitCheck(1058, KitTr("Deny sending mail to other domain"), group);
    m_recv = KitCheck(1059, KitTr("Deny receiving mail from other domain"), group);
    m_all = KitCheck(1446, KitTr("Allow sending to/receiving from all domains in the system"), group);
    m_listed = KitCheck(1447, KitTr("Allow sending to/receiving from the following domain(s)"), group);
    m_list = KitMultiEdit(1521, 512, group);
    inner->addWidget(m_send);
    inner->addWidget(m_recv);
    inner->addWidget(m_all);
    inner->addWidget(m_listed);
    inner->addWidget(m_list, 1);
    inner->addWidget(new QLabel(KitTr("Separate multiple domains with a semicolon (;)"), group));
    layout->addWidget(group);
    connect(m_send, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    connect(m_recv, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
}

void CAddDomainPage6::UpdateEnabling() {
    const bool on = userType == 0 && (m_send->isChecked() || m_recv->isChecked());
    m_all->setEnabled(on);
    m_listed->setEnabled(on);
    m_list->setEnabled(on);
}

void CAddDomainPage6::ShowValues() {
    m_send->setChecked(denySend);
    m_recv->setChecked(denyRecv);
    m_all->setChecked(allowAll);
    m_listed->setChecked(allowListed);
    m_list->setPlainText(domainList.left(512));
    UpdateEnabling();
    if (userType != 0) {
        m_send->setEnabled(false);
        m_recv->setEnabled(false);
    }
}

void CAddDomainPage6::StoreValues() {
    if (!IsBuilt())
        return;
    denySend = m_send->isChecked();
    denyRecv = m_recv->isChecked();
    allowAll = m_all->isChecked();
    allowListed = m_listed->isChecked();
    domainList = m_list->toPlainText();
}

CAdv2Domain::CAdv2Domain() : CKitPage(KitTr("Mailbox Settings")) {}

void CAdv2Domain::BuildControls() {
    auto* form = new QFormLayout(this);
    const QString unlimited = KitTr("(0 = unlimited)");
    m_sig = KitEdit(1044, 2, KitDigits, this);
    m_contacts = KitEdit(1045, 3, KitDigits, this);
    m_accounts = KitEdit(1041, 2, KitDigits, this);
    m_messages = KitEdit(1043, 3, KitDigits, this);
    m_size = new CKitUnitField(1042, 1153, KitQuotaUnits(), this);
    m_filters = KitEdit(1046, 3, KitDigits, this);
    form->addRow(KitTr("Max. signatures:"), KitWithNote(m_sig, unlimited));
    form->addRow(KitTr("Max. personal contacts:"), KitWithNote(m_contacts, unlimited));
    form->addRow(KitTr("Max. external POP3 accounts:"), KitWithNote(m_accounts, unlimited));
    form->addRow(KitTr("Max. number of POP3 messages:"), KitWithNote(m_messages, unlimited));
    form->addRow(KitTr("Max. POP3 message size:"), KitWithNote(m_size, unlimited));
    form->addRow(KitTr("Max. mail filter rules:"), KitWithNote(m_filters, unlimited));
}

void CAdv2Domain::ShowValues() {
    m_sig->setText(signatures);
    m_contacts->setText(contacts);
    m_accounts->setText(pop3Accounts);
    m_messages->setText(pop3Messages);
    m_size->SetValue(pop3Size);
    m_filters->setText(filters);
    if (userType != 0)
        DisableAll(this);
}

void CAdv2Domain::StoreValues() {
    if (!IsBuilt())
        return;
    signatures = m_sig->text();
    contacts = m_contacts->text();
    pop3Accounts = m_accounts->text();
    pop3Messages = m_messages->text();
    pop3Size = m_size->Value();
    filters = m_filters->text();
}
