#include "admin/users/userbatchsheet.h"

#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/domains/mailboxquotapage.h"
#include "admin/users/userpages.h"

CBatchUserPage1::CBatchUserPage1() : CKitUpdatePage(KitTr("General")) {}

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
    layout->addWidget(UpdateLine(this, AddUpdate(1477, {status, m_status}), {status, m_status}));
    layout->addWidget(
        UpdateLine(this, AddUpdate(1478, {expiry, m_hasDate, m_date}), {expiry, m_hasDate, m_date}));
    QCheckBox* info = AddSetting(1196, KitTr("Add the information to public contacts"));
    layout->addWidget(UpdateLine(this, AddUpdate(1479, {info}), {info}));
    layout->addStretch(1);
    connect(m_hasDate, &QCheckBox::toggled, m_date,
            [this](bool on) { m_date->setEnabled(on && Updated(1478)); });
}

void CBatchUserPage1::ShowValues() {
    CKitUpdatePage::ShowValues();
    m_status->setCurrentIndex(statusIndex);
    m_date->setDisplayFormat(KitDateFormat());
    m_hasDate->setChecked(expiry != 0);
    m_date->setDateTime(expiry ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(expiry))
                               : QDateTime::currentDateTime());
}

void CBatchUserPage1::StoreValues() {
    if (!IsBuilt())
        return;
    CKitUpdatePage::StoreValues();
    statusIndex = m_status->currentIndex();
    expiry = m_hasDate->isChecked()
                 ? static_cast<uint64_t>(std::max<qint64>(0, m_date->dateTime().toSecsSinceEpoch()))
                 : 0;
}

CBatchUserPage4::CBatchUserPage4() : CKitUpdatePage(KitTr("Sending/Receiving")) {}

void CBatchUserPage4::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    QCheckBox* send = AddSetting(1058, KitTr("Deny sending mail to other domain "));
    QCheckBox* recv = AddSetting(1059, KitTr("Deny receiving mail from other domain "));
    QCheckBox* all = AddSetting(1446, KitTr("Allow sending to/receiving from all domains in the system"));
    QCheckBox* listed = AddSetting(1447, KitTr("Allow sending to/receiving from the following domain(s)"));
    m_list = KitMultiEdit(1521, 512, this);
    auto* note = new QLabel(KitTr("Separate multiple domains with a semicolon (;)"), this);
    layout->addWidget(UpdateLine(this, AddUpdate(1072, {send}), {send}));
    layout->addWidget(UpdateLine(this, AddUpdate(1062, {recv}), {recv}));
    auto* allowed = new QWidget(this);
    auto* column = new QVBoxLayout(allowed);
    column->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : std::initializer_list<QWidget*>{all, listed, m_list, note})
        column->addWidget(widget);
    layout->addWidget(UpdateLine(this, AddUpdate(1063, {all, listed, m_list}), {allowed}));
    layout->addStretch(1);
}

void CBatchUserPage4::ShowValues() {
    CKitUpdatePage::ShowValues();
    m_list->setPlainText(domainList);
}

void CBatchUserPage4::StoreValues() {
    if (!IsBuilt())
        return;
    CKitUpdatePage::StoreValues();
    domainList = m_list->toPlainText();
}

CBatchUserSheet::CBatchUserSheet(QWidget* parent) : CKitSheet(KitString(62894), parent) {
    general = new CBatchUserPage1;
    rights = NewUserRightsPage(true);
    sendRecv = new CBatchUserPage4;
    quota = new CMailboxQuotaPage(CMailboxQuotaPage::kBulkUpdate);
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
    FixUserRights(*rights, domain);
    if (domain.sendcontrol != 0)
        sendRecv->locked.push_back(1072);
    if (domain.recvcontrol != 0)
        sendRecv->locked.push_back(1062);
    if (domain.sendcontrol != 0 && domain.recvcontrol != 0)
        sendRecv->locked.push_back(1063);
    quota->FixForAccounts(domain);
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
