#include "admin/domains/mailboxquotapage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

namespace {

const char* const kUnlimited = QT_TRANSLATE_NOOP("Admin", "(0 = unlimited)");

} // namespace

const CMailboxQuotaPage::Layout CMailboxQuotaPage::kDomainDefaults = {
    QT_TRANSLATE_NOOP("Admin", "Default Mailbox Quota"),
    {{{1041, 1153, QT_TRANSLATE_NOOP("Admin", "Default mailbox quota:"), kUnlimited, 0},
      {1043, 0, QT_TRANSLATE_NOOP("Admin", "Default number of messages:"), kUnlimited, 0},
      {1044, 0, QT_TRANSLATE_NOOP("Admin", "Default warning limit:"), "%", 0},
      {1042, 1154, QT_TRANSLATE_NOOP("Admin", "Default netstore quota:"), kUnlimited, 0},
      {1045, 0, QT_TRANSLATE_NOOP("Admin", "Default number of files:"), kUnlimited, 0},
      {0, 0, nullptr, nullptr, 0}}},
    nullptr,
    nullptr};

const CMailboxQuotaPage::Layout CMailboxQuotaPage::kAccount = {
    QT_TRANSLATE_NOOP("Admin", "Quota"),
    {{{1039, 1153, QT_TRANSLATE_NOOP("Admin", "Mailbox quota:"), kUnlimited, 0},
      {1041, 0, QT_TRANSLATE_NOOP("Admin", "Number of messages:"), kUnlimited, 0},
      {1040, 0, QT_TRANSLATE_NOOP("Admin", "Warning limit:"), QT_TRANSLATE_NOOP("Admin", "% (used rate)"), 0},
      {1043, 1155, QT_TRANSLATE_NOOP("Admin", "Netstore quota:"), kUnlimited, 0},
      {1044, 0, QT_TRANSLATE_NOOP("Admin", "Number of files:"), kUnlimited, 0},
      {1042, 1154, QT_TRANSLATE_NOOP("Admin", "Max. size of send:"), nullptr, 0}}},
    nullptr,
    nullptr};

const CMailboxQuotaPage::Layout CMailboxQuotaPage::kBulkUpdate = {
    QT_TRANSLATE_NOOP("Admin", "Quota"),
    {{{1039, 1153, QT_TRANSLATE_NOOP("Admin", "Mailbox quota:"), nullptr, 1480},
      {1041, 0, QT_TRANSLATE_NOOP("Admin", "Number of messages:"), nullptr, 1481},
      {1040, 0, QT_TRANSLATE_NOOP("Admin", "Warning limit (% used rate):"), nullptr, 1482},
      {1043, 1155, QT_TRANSLATE_NOOP("Admin", "Netstore quota:"), nullptr, 1483},
      {1044, 0, QT_TRANSLATE_NOOP("Admin", "Number of files:"), nullptr, 1484},
      {1042, 1154, QT_TRANSLATE_NOOP("Admin", "Max. size of send:"), nullptr, 1485}}},
    QT_TRANSLATE_NOOP("Admin", "Mailbox Quota (0 = unlimited)"),
    QT_TRANSLATE_NOOP("Admin", "Transfer")};

uint64_t ApplyMinimumQuota(uint64_t quota, uint64_t minimum, bool domainAdmin) {
    if (minimum == 0)
        return quota;
    if (quota < minimum && (quota != 0 || domainAdmin))
        return minimum;
    return quota;
}

CMailboxQuotaPage::CMailboxQuotaPage(const Layout& layout)
    : CKitUpdatePage(KitTr(layout.title)), m_layout(layout) {}

void CMailboxQuotaPage::Fix(Field field) {
    m_fixed[field] = true;
    if (const int update = m_layout.controls[field].updateId)
        locked.push_back(update);
}

void CMailboxQuotaPage::FixForAccounts(const DomainItem& domain) {
    Fix(SendSize);
    if (domain.netstorecontrol == 0) {
        Fix(NetQuota);
        Fix(FileCount);
    }
}

void CMailboxQuotaPage::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    const auto& c = m_layout.controls;
    m_mail = new CKitUnitField(c[MailQuota].id, c[MailQuota].unitId, KitQuotaUnits(true));
    m_num = KitEdit(c[MailCount].id, 5, KitDigits);
    m_warning = KitEdit(c[Warning].id, 2, KitDigits);
    m_net = new CKitUnitField(c[NetQuota].id, c[NetQuota].unitId, KitQuotaUnits(true));
    m_files = KitEdit(c[FileCount].id, 5, KitDigits);
    if (c[SendSize].id)
        m_send = new CKitUnitField(c[SendSize].id, c[SendSize].unitId, KitQuotaUnits());
    const std::array<QWidget*, kFieldCount> fields = {m_mail, m_num, m_warning, m_net, m_files, m_send};
    QGridLayout* grid = nullptr;
    int line = 0;
    for (int f = 0; f < kFieldCount; ++f) {
        if (!fields[f])
            continue;
        // A new grid where a group starts: the mailbox fields, then the send size.
        const char* group = f == SendSize ? m_layout.transferGroup : m_layout.mailboxGroup;
        if (!grid || (f == SendSize && group)) {
            QWidget* holder = this;
            if (group) {
                holder = new QGroupBox(KitTr(group), this);
                layout->addWidget(holder);
            }
            grid = new QGridLayout;
            grid->setColumnStretch(2, 1);
            if (group)
                holder->setLayout(grid);
            else
                layout->addLayout(grid);
            line = 0;
        }
        const Control& control = c[f];
        if (control.updateId)
            grid->addWidget(AddUpdate(control.updateId, {fields[f]}), line, 0);
        grid->addWidget(new QLabel(KitTr(control.caption)), line, 1);
        grid->addWidget(fields[f], line, 2);
        if (control.note)
            grid->addWidget(new QLabel(KitTr(control.note)), line, 3);
        ++line;
    }
    layout->addStretch(1);
}

void CMailboxQuotaPage::ShowValues() {
    m_mail->SetValue(mailQuota);
    m_num->setText(mailNum);
    m_warning->setText(warning);
    m_net->SetValue(netQuota);
    m_files->setText(fileNum);
    if (m_send)
        m_send->SetValue(sendSize);
    CKitUpdatePage::ShowValues();
    const std::array<QWidget*, kFieldCount> fields = {m_mail, m_num, m_warning, m_net, m_files, m_send};
    for (int f = 0; f < kFieldCount; ++f)
        if (fields[f] && !m_layout.controls[f].updateId && m_fixed[f])
            fields[f]->setEnabled(false);
}

void CMailboxQuotaPage::StoreValues() {
    if (!IsBuilt())
        return;
    CKitUpdatePage::StoreValues();
    mailQuota = m_mail->Value();
    mailNum = m_num->text();
    warning = m_warning->text();
    netQuota = m_net->Value();
    fileNum = m_files->text();
    if (m_send)
        sendSize = m_send->Value();
}

bool CMailboxQuotaPage::CheckQuotas() {
    for (const KitUnitValue* value : {&mailQuota, &netQuota, &sendSize})
        if (value->text.size() > 9) {
            KitMessage(this, KitString(KitText::TooLong, QStringLiteral("9")), QMessageBox::Warning);
            return false;
        }
    const uint64_t mail = KitJoinUnits(KitQuotaUnits(true), mailQuota);
    const uint64_t net = KitJoinUnits(KitQuotaUnits(true), netQuota);
    if (mail > kMaxUserQuota || net > kMaxUserQuota) {
        KitMessage(this, 61272, QMessageBox::Warning);
        return false;
    }
    const uint64_t raised = ApplyMinimumQuota(mail, minQuota, domainAdmin);
    if (raised != mail) {
        // Raised in place, and said: the page stays for the administrator to see it.
        mailQuota = {QString::number(raised), 2};
        if (IsBuilt())
            m_mail->SetValue(mailQuota);
        const KitUnits units = KitQuotaUnits(true);
        const KitUnitValue minimum = KitSplitUnits(units, minQuota);
        KitMessage(this, KitString(90609, minimum.text + " " + KitString(units[minimum.unit].stringId)),
                   QMessageBox::Warning);
        return false;
    }
    if (domainAdmin && netStorage != 0 && net == 0) {
        KitMessage(this, 62882, QMessageBox::Warning);
        return false;
    }
    if (domainStorage != 0 && freeStorage < KitJoinUnits(KitQuotaUnits(true), mailQuota) / 1024) {
        KitMessage(this, 61645, QMessageBox::Warning);
        return false;
    }
    return true;
}

bool CMailboxQuotaPage::LeavePage() {
    StoreValues();
    return CheckQuotas();
}
