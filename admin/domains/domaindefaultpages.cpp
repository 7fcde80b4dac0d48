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

// The largest quota the pages accept: 2047 MB in bytes.
constexpr uint64_t kMaxQuota = 2146435072;

struct RightBox {
    int id;
    const char* caption;
    uint64_t DomainItem::*field;
    bool inverted;
    int group; // 0 services, 1 options, 2 net assistants, 3 SMS
};
const RightBox kRights[] = {
    {1448, QT_TRANSLATE_NOOP("Admin", "Disable POP3"), &DomainItem::pop3control, false, 0},
    {1450, QT_TRANSLATE_NOOP("Admin", "Disable IMAP"), &DomainItem::imapcontrol, false, 0},
    {1447, QT_TRANSLATE_NOOP("Admin", "Disable Webmail"), &DomainItem::webmailcontrol, false, 0},
    {1057, QT_TRANSLATE_NOOP("Admin", "Disable modify userinfo"), &DomainItem::modifyuserinfo, false, 1},
    {1453, QT_TRANSLATE_NOOP("Admin", "Disable change password"), &DomainItem::chgpassword, false, 1},
    {1058, QT_TRANSLATE_NOOP("Admin", "Disable auto forward"), &DomainItem::autoforward, false, 1},
    {1059, QT_TRANSLATE_NOOP("Admin", "Disable auto reply"), &DomainItem::autoreply, false, 1},
    {1449, QT_TRANSLATE_NOOP("Admin", "Disable external POP3"), &DomainItem::externalpop3, false, 1},
    {1455, QT_TRANSLATE_NOOP("Admin", "Disable public contacts"), &DomainItem::publiccontact, false, 1},
    {1451, QT_TRANSLATE_NOOP("Admin", "Disable netstore"), &DomainItem::netstorecontrol, true, 2},
    {1452, QT_TRANSLATE_NOOP("Admin", "Disable calendar"), &DomainItem::calendarcontrol, true, 2},
    {1454, QT_TRANSLATE_NOOP("Admin", "Disable notes"), &DomainItem::notebookcontrol, true, 2},
    {1446, QT_TRANSLATE_NOOP("Admin", "Disable SMS notification"), &DomainItem::smsnotify, false, 3},
    {1547, QT_TRANSLATE_NOOP("Admin", "Disable Send SMS"), &DomainItem::sendsms, false, 3},
};

} // namespace

CAdvDomain::CAdvDomain() : CKitPage(KitTr("Default Mailbox Quota")) {}

void CAdvDomain::BuildControls() {
    auto* form = new QFormLayout(this);
    const QString unlimited = KitTr("(0 = unlimited)");
    m_mail = new CKitUnitField(1041, 1153, KitQuotaUnits(true), this);
    m_num = KitEdit(1043, 5, KitDigits, this);
    m_warning = KitEdit(1044, 2, KitDigits, this);
    m_net = new CKitUnitField(1042, 1154, KitQuotaUnits(true), this);
    m_files = KitEdit(1045, 5, KitDigits, this);
    form->addRow(KitTr("Default mailbox quota:"), KitWithNote(m_mail, unlimited));
    form->addRow(KitTr("Default number of messages:"), KitWithNote(m_num, unlimited));
    form->addRow(KitTr("Default warning limit:"), KitWithNote(m_warning, QStringLiteral("%")));
    form->addRow(KitTr("Default netstore quota:"), KitWithNote(m_net, unlimited));
    form->addRow(KitTr("Default number of files:"), KitWithNote(m_files, unlimited));
}

void CAdvDomain::ShowValues() {
    m_mail->SetValue(mailQuota);
    m_num->setText(mailNum);
    m_warning->setText(warning);
    m_net->SetValue(netQuota);
    m_files->setText(fileNum);
    if (userType != 0)
        DisableAll(this);
    else
        edited = true;
}

void CAdvDomain::StoreValues() {
    if (!IsBuilt())
        return;
    mailQuota = m_mail->Value();
    mailNum = m_num->text();
    warning = m_warning->text();
    netQuota = m_net->Value();
    fileNum = m_files->text();
}

int CAdvDomain::CheckValues() const {
    if (mailQuota.text.size() > 9 || netQuota.text.size() > 9)
        return KitText::TooLong;
    if (KitJoinUnits(KitQuotaUnits(true), mailQuota) > kMaxQuota ||
        KitJoinUnits(KitQuotaUnits(true), netQuota) > kMaxQuota)
        return 61272;
    return 0;
}

bool CAdvDomain::LeavePage() {
    StoreValues();
    const int failed = CheckValues();
    if (failed == KitText::TooLong) {
        KitMessage(this, KitString(KitText::TooLong, QStringLiteral("9")), QMessageBox::Warning);
        return false;
    }
    if (failed) {
        KitMessage(this, failed, QMessageBox::Warning);
        return false;
    }
    return true;
}

CAddDomainPage4::CAddDomainPage4() : CKitPage(KitTr("Default Mailbox Right")) {}

void CAddDomainPage4::Load(const DomainItem& item) {
    expireTime = item.expiretime;
    for (const RightBox& right : kRights) {
        const uint64_t value = item.*right.field;
        checks[right.id] = right.inverted ? value != 1 : value != 0;
    }
}

void CAddDomainPage4::Store(DomainItem& item) const {
    item.expiretime = expireTime;
    for (const RightBox& right : kRights) {
        auto it = checks.find(right.id);
        const bool checked = it != checks.end() && it->second;
        item.*right.field = right.inverted ? (checked ? 0 : 1) : (checked ? 1 : 0);
    }
}

QString CAddDomainPage4::DateFormat() {
    return KitDateFormat();
}

void CAddDomainPage4::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* dateRow = new QHBoxLayout;
    m_hasDate = KitCheck(14690, KitTr("Mailbox expiry date:"), this);
    m_date = new QDateTimeEdit(this);
    m_date->setObjectName(QStringLiteral("1469"));
    m_date->setCalendarPopup(true);
    m_date->setDateRange(QDate(1980, 1, 1), QDate(2035, 12, 31));
    dateRow->addWidget(m_hasDate);
    dateRow->addWidget(m_date, 1);
    layout->addLayout(dateRow);
    const char* groups[] = {QT_TRANSLATE_NOOP("Admin", "Services"), QT_TRANSLATE_NOOP("Admin", "Options"),
                            QT_TRANSLATE_NOOP("Admin", "Net assistants"), QT_TRANSLATE_NOOP("Admin", "SMS")};
    auto* grid = new QGridLayout;
    for (int g = 0; g < 4; ++g) {
        auto* group = new QGroupBox(KitTr(groups[g]), this);
        if (g == 3)
            group->setObjectName(QStringLiteral("1548"));
        auto* inner = new QVBoxLayout(group);
        for (const RightBox& right : kRights)
            if (right.group == g) {
                QCheckBox* box = KitCheck(right.id, KitTr(right.caption), group);
                inner->addWidget(box);
                m_boxes[right.id] = box;
            }
        inner->addStretch(1);
        grid->addWidget(group, g / 2, g % 2);
    }
    layout->addLayout(grid);
    layout->addStretch(1);
    connect(m_hasDate, &QCheckBox::toggled, m_date,
            [this](bool on) { m_date->setEnabled(on && userType == 0); });
}

void CAddDomainPage4::ShowValues() {
    for (auto& [id, box] : m_boxes)
        box->setChecked(checks[id]);
    if (userType != 0) {
        m_hasDate->setEnabled(false);
        m_date->setEnabled(false);
        for (auto& [id, box] : m_boxes)
            box->setEnabled(false);
    }
}

void CAddDomainPage4::OnSetActive() {
    m_date->setDisplayFormat(DateFormat() + QStringLiteral(" HH:mm"));
    if (expireTime != 0) {
        m_date->setDateTime(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(expireTime)));
        m_hasDate->setChecked(true);
    } else {
        m_date->setDateTime(QDateTime::currentDateTime());
        m_hasDate->setChecked(false);
    }
    m_date->setEnabled(m_hasDate->isChecked() && userType == 0);
}

void CAddDomainPage4::StoreValues() {
    if (!IsBuilt())
        return;
    for (auto& [id, box] : m_boxes)
        checks[id] = box->isChecked();
    expireTime = m_hasDate->isChecked()
                     ? static_cast<uint64_t>(std::max<qint64>(0, m_date->dateTime().toSecsSinceEpoch()))
                     : 0;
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
