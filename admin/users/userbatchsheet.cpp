#include "admin/users/userbatchsheet.h"

#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/users/userpages.h"

namespace {

// One line: the Update box, then the controls it enables.
QWidget* Line(QWidget* parent, QCheckBox* update, const std::vector<QWidget*>& controls) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(update);
    bool stretched = false;
    for (QWidget* control : controls) {
        // Captions keep their width; fields take the rest of the line.
        const bool caption = qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control);
        row->addWidget(control, caption ? 0 : 1);
        stretched = stretched || !caption;
    }
    if (!stretched)
        row->addStretch(1);
    return line;
}

} // namespace

QCheckBox* CBatchUserPage::AddUpdate(int id, const std::vector<QWidget*>& controls) {
    QCheckBox* box = KitCheck(id, KitTr("Update"), this);
    m_updateBoxes[id] = box;
    m_controls[id] = controls;
    connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
        for (QWidget* control : m_controls[id])
            control->setEnabled(on);
    });
    return box;
}

QCheckBox* CBatchUserPage::AddSetting(int id, const QString& caption) {
    m_settings[id] = KitCheck(id, caption, this);
    return m_settings[id];
}

void CBatchUserPage::ShowValues() {
    for (auto& [id, box] : m_settings)
        box->setChecked(Checked(id));
    for (auto& [id, box] : m_updateBoxes) {
        box->setChecked(Updated(id));
        box->setEnabled(std::find(locked.begin(), locked.end(), id) == locked.end());
        for (QWidget* control : m_controls[id])
            control->setEnabled(box->isChecked());
    }
}

void CBatchUserPage::StoreValues() {
    if (!IsBuilt())
        return;
    for (auto& [id, box] : m_settings)
        checks[id] = box->isChecked();
    for (auto& [id, box] : m_updateBoxes)
        updates[id] = box->isChecked();
}

CBatchUserPage1::CBatchUserPage1() : CBatchUserPage(KitTr("General")) {}

void CBatchUserPage1::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    m_status = KitCombo(1171, {KitString(61619), KitString(61622), KitString(61623)}, this);
    m_hasDate = KitCheck(14690, QString(), this);
    m_date = new QDateTimeEdit(this);
    m_date->setObjectName(QStringLiteral("1469"));
    m_date->setCalendarPopup(true);
    m_date->setDateRange(QDate(1980, 1, 1), QDate(2035, 12, 31));
    auto* status = new QLabel(KitTr("Account status:"), this);
    auto* expiry = new QLabel(KitTr("Expiry date:"), this);
    layout->addWidget(Line(this, AddUpdate(1477, {status, m_status}), {status, m_status}));
    layout->addWidget(Line(this, AddUpdate(1478, {expiry, m_hasDate, m_date}), {expiry, m_hasDate, m_date}));
    QCheckBox* info = AddSetting(1196, KitTr("Add the information to public contacts"));
    layout->addWidget(Line(this, AddUpdate(1479, {info}), {info}));
    layout->addStretch(1);
    connect(m_hasDate, &QCheckBox::toggled, m_date,
            [this](bool on) { m_date->setEnabled(on && Updated(1478)); });
}

void CBatchUserPage1::ShowValues() {
    CBatchUserPage::ShowValues();
    m_status->setCurrentIndex(statusIndex);
    m_date->setDisplayFormat(KitDateFormat());
    m_hasDate->setChecked(expiry != 0);
    m_date->setDateTime(expiry ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(expiry))
                               : QDateTime::currentDateTime());
}

void CBatchUserPage1::StoreValues() {
    if (!IsBuilt())
        return;
    CBatchUserPage::StoreValues();
    statusIndex = m_status->currentIndex();
    expiry = m_hasDate->isChecked()
                 ? static_cast<uint64_t>(std::max<qint64>(0, m_date->dateTime().toSecsSinceEpoch()))
                 : 0;
}

CBatchUserPage2::CBatchUserPage2() : CBatchUserPage(KitTr("Right")) {}

void CBatchUserPage2::BuildControls() {
    auto* grid = new QGridLayout(this);
    for (int g = 0; g < 4; ++g) {
        auto* group = new QGroupBox(KitTr(kRightGroups[g]), this);
        auto* inner = new QVBoxLayout(group);
        for (const UserRight& right : UserRights())
            if (right.group == g) {
                QCheckBox* setting =
                    AddSetting(right.id, KitTr(right.batchCaption ? right.batchCaption : right.caption));
                inner->addWidget(Line(group, AddUpdate(right.batchUpdateId, {setting}), {setting}));
            }
        inner->addStretch(1);
        grid->addWidget(group, g / 2, g % 2);
    }
}

CBatchUserPage4::CBatchUserPage4() : CBatchUserPage(KitTr("Sending/Receiving")) {}

void CBatchUserPage4::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    QCheckBox* send = AddSetting(1058, KitTr("Deny sending mail to other domain "));
    QCheckBox* recv = AddSetting(1059, KitTr("Deny receiving mail from other domain "));
    QCheckBox* all = AddSetting(1446, KitTr("Allow sending to/receiving from all domains in the system"));
    QCheckBox* listed = AddSetting(1447, KitTr("Allow sending to/receiving from the following domain(s)"));
    m_list = KitMultiEdit(1521, 512, this);
    auto* note = new QLabel(KitTr("Separate multiple domains with a semicolon (;)"), this);
    layout->addWidget(Line(this, AddUpdate(1072, {send}), {send}));
    layout->addWidget(Line(this, AddUpdate(1062, {recv}), {recv}));
    auto* allowed = new QWidget(this);
    auto* column = new QVBoxLayout(allowed);
    column->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : std::initializer_list<QWidget*>{all, listed, m_list, note})
        column->addWidget(widget);
    layout->addWidget(Line(this, AddUpdate(1063, {all, listed, m_list}), {allowed}));
    layout->addStretch(1);
}

void CBatchUserPage4::ShowValues() {
    CBatchUserPage::ShowValues();
    m_list->setPlainText(domainList);
}

void CBatchUserPage4::StoreValues() {
    if (!IsBuilt())
        return;
    CBatchUserPage::StoreValues();
    domainList = m_list->toPlainText();
}

CBatchUserPage3::CBatchUserPage3() : CBatchUserPage(KitTr("Quota")) {}

void CBatchUserPage3::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(KitTr("Mailbox Quota (0 = unlimited)"), this);
    auto* inner = new QGridLayout(group);
    m_mail = new CKitUnitField(1039, 1153, KitQuotaUnits(true), group);
    m_num = KitEdit(1041, 5, KitDigits, group);
    m_warning = KitEdit(1040, 2, KitDigits, group);
    m_net = new CKitUnitField(1043, 1155, KitQuotaUnits(true), group);
    m_files = KitEdit(1044, 5, KitDigits, group);
    const std::tuple<int, const char*, QWidget*> rows[] = {
        {1480, QT_TRANSLATE_NOOP("Admin", "Mailbox quota:"), m_mail},
        {1481, QT_TRANSLATE_NOOP("Admin", "Number of messages:"), m_num},
        {1482, QT_TRANSLATE_NOOP("Admin", "Warning limit (% used rate):"), m_warning},
        {1483, QT_TRANSLATE_NOOP("Admin", "Netstore quota:"), m_net},
        {1484, QT_TRANSLATE_NOOP("Admin", "Number of files:"), m_files},
    };
    int line = 0;
    for (const auto& [id, label, field] : rows) {
        inner->addWidget(AddUpdate(id, {field}), line, 0);
        inner->addWidget(new QLabel(KitTr(label), group), line, 1);
        inner->addWidget(field, line++, 2);
    }
    layout->addWidget(group);
    auto* transfer = new QGroupBox(KitTr("Transfer"), this);
    auto* transferRow = new QHBoxLayout(transfer);
    m_send = new CKitUnitField(1042, 1154, KitQuotaUnits(), transfer);
    transferRow->addWidget(AddUpdate(1485, {m_send}));
    transferRow->addWidget(new QLabel(KitTr("Max. size of send:"), transfer));
    transferRow->addWidget(m_send, 1);
    layout->addWidget(transfer);
    layout->addStretch(1);
}

void CBatchUserPage3::ShowValues() {
    m_mail->SetValue(mailQuota);
    m_num->setText(mailNum);
    m_warning->setText(warning);
    m_net->SetValue(netQuota);
    m_files->setText(fileNum);
    m_send->SetValue(sendSize);
    CBatchUserPage::ShowValues();
}

void CBatchUserPage3::StoreValues() {
    if (!IsBuilt())
        return;
    CBatchUserPage::StoreValues();
    mailQuota = m_mail->Value();
    mailNum = m_num->text();
    warning = m_warning->text();
    netQuota = m_net->Value();
    fileNum = m_files->text();
    sendSize = m_send->Value();
}

bool CBatchUserPage3::LeavePage() {
    StoreValues();
    return CheckQuotaValues(this, mailQuota, netQuota, sendSize, minQuota, netStorage, domainAdmin,
                            IsBuilt() ? m_mail : nullptr);
}

CBatchUserSheet::CBatchUserSheet(QWidget* parent) : CKitSheet(KitString(62894), parent) {
    general = new CBatchUserPage1;
    rights = new CBatchUserPage2;
    sendRecv = new CBatchUserPage4;
    quota = new CBatchUserPage3;
    for (CKitPage* page : std::initializer_list<CKitPage*>{general, rights, sendRecv, quota})
        AddPage(page);
    SetMode(Tabbed);
    setMinimumWidth(640);
}

void CBatchUserSheet::SetDomain(const DomainItem& domain, bool domainAdmin) {
    m_domain = domain;
    m_domainAdmin = domainAdmin;
    quota->minQuota = domain.minmailboxquota;
    quota->netStorage = domain.netstorestorage;
    quota->domainAdmin = domainAdmin;
    if (!domainAdmin)
        return;
    if (domain.expiretime != 0)
        general->locked.push_back(1478);
    if (domain.publiccontact == 0)
        general->locked.push_back(1479);
    for (const UserRight& right : UserRights())
        if (right.domain && RightBoxFrom(domain.*right.domain, right.inverted))
            rights->locked.push_back(right.batchUpdateId);
    if (domain.sendcontrol != 0)
        sendRecv->locked.push_back(1072);
    if (domain.recvcontrol != 0)
        sendRecv->locked.push_back(1062);
    if (domain.sendcontrol != 0 && domain.recvcontrol != 0)
        sendRecv->locked.push_back(1063);
    quota->locked.push_back(1485);
    if (domain.netstorecontrol == 0) {
        quota->locked.push_back(1483);
        quota->locked.push_back(1484);
    }
}

bool CBatchUserSheet::MailQuotaUpdated() const {
    return quota->Updated(1480);
}

bool CBatchUserSheet::NetQuotaUpdated() const {
    return quota->Updated(1483);
}

UserItem CBatchUserSheet::Apply(const UserItem& before) const {
    UserItem user = before;
    if (general->Updated(1477))
        user.accountstatus = static_cast<uint64_t>(general->statusIndex);
    if (general->Updated(1478))
        user.expiretime = general->expiry;
    if (general->Updated(1479))
        user.publicinfo = general->Checked(1196) ? 1 : 0;
    for (const UserRight& right : UserRights())
        if (rights->Updated(right.batchUpdateId))
            user.*right.user = RightValue(rights->Checked(right.id), right.inverted);
    if (sendRecv->Updated(1072))
        user.sendcontrol = sendRecv->Checked(1058) ? 1 : 0;
    if (sendRecv->Updated(1062))
        user.recvcontrol = sendRecv->Checked(1059) ? 1 : 0;
    if (sendRecv->Updated(1063)) {
        user.allowalldomain = (sendRecv->Checked(1446) ? 1 : 0) + (sendRecv->Checked(1447) ? 2 : 0);
        user.extdomainlist = sendRecv->domainList.toStdString();
    }
    if (quota->Updated(1480))
        user.mailquota = ApplyMinimumQuota(KitJoinUnits(KitQuotaUnits(true), quota->mailQuota),
                                           m_domain.minmailboxquota, m_domainAdmin);
    if (quota->Updated(1481))
        user.mailtotallimit = KitLeadingNumber(quota->mailNum);
    if (quota->Updated(1482))
        user.warninglimit = KitLeadingNumber(quota->warning);
    if (quota->Updated(1483))
        user.netstorequota = KitJoinUnits(KitQuotaUnits(true), quota->netQuota);
    if (quota->Updated(1484))
        user.netstoretotallimit = KitLeadingNumber(quota->fileNum);
    if (quota->Updated(1485))
        user.sendmaxmsgsize = KitJoinUnits(KitQuotaUnits(), quota->sendSize);
    return user;
}
