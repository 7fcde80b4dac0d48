#include "admin/domains/domainsheet.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/client/inputcheck.h"
#include "admin/domains/domaindefaultpages.h"
#include "admin/domains/mailboxquotapage.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

namespace {

QString Number(uint64_t value) {
    return QString::number(value);
}

uint64_t Read(const QString& text) {
    return KitLeadingNumber(text);
}

} // namespace

CAddDomainDlg::CAddDomainDlg() : CKitPage(KitTr("Basic Parameters")) {}

void CAddDomainDlg::BuildControls() {
    auto* form = new QFormLayout(this);
    m_name = KitEdit(1032, 64, KitLowerCase, this);
    m_description = KitEdit(1033, 129, KitPlain, this);
    m_type = KitEdit(1037, 0, KitReadOnly, this);
    m_storage = new CKitUnitField(1187, 1188, KitStorageUnits(), this);
    m_total = KitEdit(1189, 5, KitDigits, this);
    m_minQuota = new CKitUnitField(1190, 1154, KitQuotaUnits(), this);
    m_netStorage = new CKitUnitField(1191, 1192, KitStorageUnits(), this);
    m_pwd = KitCombo(1538, {KitString(62910), KitString(62911), KitString(62912), KitString(62928)}, this);
    m_everyone = KitCheck(1253, KitTr("Automatically add new users to group \"everyone\""), this);
    m_public = KitCheck(1252, KitTr("Automatically add personal info to public contacts"), this);
    m_byself = KitCheck(1254, KitTr("User decides whether to add personal info to public contacts"), this);
    m_access = KitCheck(1255, KitTr("Public contacts only allow the domain's user to access"), this);
    const QString unlimited = KitTr("(0 = unlimited)");
    form->addRow(KitTr("Domain name:"), m_name);
    form->addRow(KitTr("Description:"), m_description);
    form->addRow(KitTr("Type:"), m_type);
    form->addRow(KitTr("Total storage of mailboxes:"), KitWithNote(m_storage, unlimited));
    form->addRow(KitTr("Total number of mailboxes:"), KitWithNote(m_total, unlimited));
    form->addRow(KitTr("Min. quota per mailbox:"), m_minQuota);
    form->addRow(KitTr("Total storage of netstore:"), KitWithNote(m_netStorage, unlimited));
    form->addRow(KitTr("Mailbox password encryption:"), m_pwd);
    form->addRow(m_everyone);
    form->addRow(m_public);
    form->addRow(m_byself);
    form->addRow(m_access);
}

void CAddDomainDlg::ShowValues() {
    m_type->setText(KitString(primary ? 61551 : 61552));
    if (userType != 0) {
        m_name->setReadOnly(true);
        m_pwd->setEnabled(false);
        m_storage->setEnabled(false);
        m_minQuota->setEnabled(false);
        m_netStorage->setEnabled(false);
        m_total->setEnabled(false);
        m_public->setEnabled(false);
    } else {
        m_name->setReadOnly(!nameEditable);
    }
    m_name->setText(name);
    m_description->setText(description);
    m_storage->SetValue(storage);
    m_total->setText(mailboxTotal);
    m_minQuota->SetValue(minQuota);
    m_netStorage->SetValue(netStorage);
    m_pwd->setCurrentIndex(pwdEncrypt);
    m_everyone->setChecked(everyoneGroup);
    m_public->setChecked(publicUserInfo);
    m_byself->setChecked(pubByself);
    m_access->setChecked(pubAccess);
}

void CAddDomainDlg::StoreValues() {
    if (!IsBuilt())
        return;
    name = m_name->text();
    description = m_description->text();
    storage = m_storage->Value();
    mailboxTotal = m_total->text();
    minQuota = m_minQuota->Value();
    netStorage = m_netStorage->Value();
    pwdEncrypt = m_pwd->currentIndex();
    everyoneGroup = m_everyone->isChecked();
    publicUserInfo = m_public->isChecked();
    pubByself = m_byself->isChecked();
    pubAccess = m_access->isChecked();
}

int CAddDomainDlg::CheckValues() const {
    if (name.isEmpty())
        return 61333;
    if (!CInputCheck::IsDomainName(name.toStdString(), true))
        return 61334;
    if (Read(storage.text) != 0 && Read(minQuota.text) == 0)
        return 61352;
    const uint64_t storageKb = KitJoinUnits(KitStorageUnits(), storage);
    const uint64_t minKb = KitJoinUnits(KitQuotaUnits(), minQuota) / 1024;
    if (storageKb != 0 && storageKb < minKb)
        return 61351;
    return 0;
}

bool CAddDomainDlg::LeavePage() {
    StoreValues();
    if (const int failed = CheckValues()) {
        KitMessage(this, failed, QMessageBox::Warning);
        if (failed <= 61334)
            m_name->setFocus();
        return false;
    }
    return true;
}

CAddDomainPage5::CAddDomainPage5() : CKitPage(KitTr("Advanced Properties")) {}

void CAddDomainPage5::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_nt = KitEdit(1039, 128, KitLowerCase, this);
    m_admin = KitEdit(1041, 128, KitLowerCase, this);
    // The record holds 128 characters: the edit takes no more (a longer text could not be stored).
    m_url = KitEdit(1040, 128, KitLowerCase, this);
    m_ip = KitEdit(1042, 64, KitLowerCase, this);
    form->addRow(KitTr("NT authentication domain:"), m_nt);
    form->addRow(KitTr("Domain administrator mail:"), m_admin);
    form->addRow(KitTr("Directly access by hostname:"), m_url);
    form->addRow(KitTr("Directly access by IP:"), m_ip);
    layout->addLayout(form);
    auto* reg = new QGroupBox(KitTr("Webmail register"), this);
    auto* regLayout = new QVBoxLayout(reg);
    m_register = KitCheck(1171, KitTr("Register mailbox by webmail"), reg);
    m_confirm = KitCheck(1172, KitTr("Mailbox activation requires administrator approval"), reg);
    m_notify = KitCheck(1173, KitTr("Send a notification to the domain administrator"), reg);
    regLayout->addWidget(m_register);
    regLayout->addWidget(m_confirm);
    regLayout->addWidget(m_notify);
    layout->addWidget(reg);
    auto* missing = new QGroupBox(KitTr("Mailbox not in the domain"), this);
    auto* missLayout = new QVBoxLayout(missing);
    m_forward[0] = KitRadio(1073, KitTr("Send bounce message to sender"), missing);
    m_forward[1] = KitRadio(1071, KitTr("Deliver to"), missing);
    m_forward[2] = KitRadio(1072, KitTr("Send mail to internet"), missing);
    m_mailbox = KitEdit(1105, 64, KitLowerCase, missing);
    auto* deliver = new QHBoxLayout;
    deliver->addWidget(m_forward[1]);
    deliver->addWidget(m_mailbox, 1);
    deliver->addWidget(new QLabel(KitTr("@current domain"), missing));
    missLayout->addWidget(m_forward[0]);
    missLayout->addLayout(deliver);
    missLayout->addWidget(m_forward[2]);
    layout->addWidget(missing);
    layout->addStretch(1);
    for (int i = 0; i < 3; ++i)
        connect(m_forward[i], &QRadioButton::clicked, this, [this, i] {
            allowForward = i;
            UpdateEnabling();
        });
    connect(m_register, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
}

void CAddDomainPage5::UpdateEnabling() {
    const bool deliverTo = m_forward[1]->isChecked();
    m_mailbox->setEnabled(deliverTo);
    m_confirm->setEnabled(m_register->isChecked());
    m_notify->setEnabled(m_register->isChecked());
}

void CAddDomainPage5::ShowValues() {
    m_nt->setText(ntDomain);
    m_admin->setText(adminMail);
    m_url->setText(visitUrl.left(128));
    m_ip->setText(visitIp);
    m_mailbox->setText(defaultMailbox);
    m_register->setChecked(allowRegister);
    m_confirm->setChecked(adminConfirm);
    m_notify->setChecked(sendNotify);
    m_forward[allowForward >= 0 && allowForward <= 2 ? allowForward : 0]->setChecked(true);
    if (userType != 0) {
        m_nt->setEnabled(false);
        m_url->setEnabled(false);
        m_ip->setEnabled(false);
        for (QRadioButton* radio : m_forward)
            radio->setEnabled(false);
    }
    UpdateEnabling();
}

void CAddDomainPage5::StoreValues() {
    if (!IsBuilt())
        return;
    ntDomain = m_nt->text();
    adminMail = m_admin->text();
    visitUrl = m_url->text();
    visitIp = m_ip->text();
    defaultMailbox = m_mailbox->text();
    allowRegister = m_register->isChecked();
    adminConfirm = m_confirm->isChecked();
    sendNotify = m_notify->isChecked();
    for (int i = 0; i < 3; ++i)
        if (m_forward[i]->isChecked())
            allowForward = i;
}

int CAddDomainPage5::CheckValues() const {
    if (!ntDomain.isEmpty()) {
        if (!CInputCheck::IsMailboxName(ntDomain.toStdString(), false))
            return 61334;
        const QString own = basic ? basic->name : QString();
        if (domains)
            for (const DomainItem& other : *domains)
                if (!SameDomain(QString::fromStdString(other.domain), own) &&
                    QString::fromStdString(other.ntauthdomain) == ntDomain)
                    return 61582;
    }
    if (allowForward == 1) {
        if (defaultMailbox.isEmpty())
            return 61563;
        if (!CInputCheck::IsLocalPart(defaultMailbox.toStdString()))
            return 61564;
    }
    return 0;
}

bool CAddDomainPage5::LeavePage() {
    StoreValues();
    if (const int failed = CheckValues()) {
        KitMessage(this, failed, QMessageBox::Warning);
        return false;
    }
    return true;
}

CDomainSheet::CDomainSheet(QWidget* parent) : CKitSheet(KitString(61260), parent) {
    basic = new CAddDomainDlg;
    advanced = new CAddDomainPage5;
    quota = new CMailboxQuotaPage(CMailboxQuotaPage::kDomainDefaults);
    quota->mailQuota = {QStringLiteral("20"), 0};
    quota->netQuota = {QStringLiteral("100"), 0};
    rights = NewDomainRightsPage();
    sendRecv = new CAddDomainPage6;
    settings = new CAdv2Domain;
    advanced->basic = basic;
    for (CKitPage* page :
         std::initializer_list<CKitPage*>{basic, advanced, quota, rights, sendRecv, settings})
        AddPage(page);
    SetMode(Tabbed);
}

CDomainSheet::~CDomainSheet() = default;

void CDomainSheet::SetDomainCache(const std::vector<DomainItem>* domains) {
    advanced->domains = domains;
}

void CDomainSheet::SetAddMode(bool primary) {
    basic->primary = primary;
    basic->nameEditable = true;
    m_userType = 0;
    // A new domain starts with net store, calendar and notes denied.
    DomainItem fresh;
    fresh.netstorecontrol = 0;
    fresh.calendarcontrol = 0;
    fresh.notebookcontrol = 0;
    LoadDomainRights(*rights, fresh);
}

void CDomainSheet::SetModifyMode(const DomainItem& item, bool nameEditable, int userType) {
    m_userType = userType;
    m_storedMaxQuota = item.maxmailboxquota;
    basic->name = QString::fromStdString(item.domain);
    basic->description = QString::fromStdString(item.description);
    basic->storage = KitSplitUnits(KitStorageUnits(), item.mailboxstorage);
    basic->mailboxTotal = Number(item.mailboxtotal);
    basic->minQuota = KitSplitUnits(KitQuotaUnits(), item.minmailboxquota);
    basic->netStorage = KitSplitUnits(KitStorageUnits(), item.netstorestorage);
    basic->pwdEncrypt = item.pwdencrypt <= 3 ? static_cast<int>(item.pwdencrypt) : 0;
    basic->everyoneGroup = item.everyonegroup != 0;
    basic->publicUserInfo = item.publicuserinfo != 0;
    basic->pubByself = item.pubuserinfobyself != 0;
    basic->pubAccess = item.pubuserinfoaccess != 0;
    basic->primary = item.type != 0;
    basic->nameEditable = nameEditable;
    advanced->ntDomain = QString::fromStdString(item.ntauthdomain);
    advanced->adminMail = QString::fromStdString(item.adminmailbox);
    advanced->visitUrl = QString::fromStdString(item.directlyvisiturl);
    advanced->visitIp = QString::fromStdString(item.directlyvisitip);
    advanced->defaultMailbox = QString::fromStdString(item.defaultmailbox);
    advanced->allowRegister = item.allowregister != 0;
    advanced->adminConfirm = item.adminconfirm != 0;
    advanced->sendNotify = item.sendnotifymail != 0;
    advanced->allowForward = item.allowforward <= 2 ? static_cast<int>(item.allowforward) : 0;
    quota->mailQuota = KitSplitUnits(KitQuotaUnits(true), item.maxmailboxquota);
    quota->mailNum = Number(item.maxmailboxmailnum);
    quota->warning = Number(item.defaultwarninglimit);
    quota->netQuota = KitSplitUnits(KitQuotaUnits(true), item.netstorequota);
    quota->fileNum = Number(item.netstoretotallimit);
    LoadDomainRights(*rights, item);
    sendRecv->denySend = item.sendcontrol != 0;
    sendRecv->denyRecv = item.recvcontrol != 0;
    sendRecv->allowAll = item.allowalldomain >= 1 && item.allowalldomain <= 3 && (item.allowalldomain & 1);
    sendRecv->allowListed = item.allowalldomain >= 1 && item.allowalldomain <= 3 && (item.allowalldomain & 2);
    sendRecv->domainList = QString::fromStdString(item.extdomainlist);
    settings->signatures = Number(item.signaturenum);
    settings->contacts = Number(item.addressnum);
    settings->pop3Accounts = Number(item.externalmailnum);
    settings->pop3Messages = Number(item.maxpop3mailtotal);
    settings->pop3Size = KitSplitUnits(KitQuotaUnits(), item.maxpop3mailsize);
    settings->filters = Number(item.mailfilternum);
    for (int* type : {&basic->userType, &advanced->userType, &sendRecv->userType, &settings->userType})
        *type = userType;
    rights->readOnly = userType != 0;
    if (userType != 0)
        for (int field = 0; field < CMailboxQuotaPage::kFieldCount; ++field)
            quota->Fix(static_cast<CMailboxQuotaPage::Field>(field));
}

DomainItem CDomainSheet::BuildItem(const DomainItem& base) const {
    DomainItem item = base; // used counters (and anything the pages do not hold) kept
    item.domain = basic->name.toStdString();
    item.type = basic->primary ? 1 : 0;
    item.description = basic->description.toStdString();
    item.mailboxstorage = KitJoinUnits(KitStorageUnits(), basic->storage);
    item.mailboxtotal = Read(basic->mailboxTotal);
    item.minmailboxquota = KitJoinUnits(KitQuotaUnits(), basic->minQuota);
    item.netstorestorage = KitJoinUnits(KitStorageUnits(), basic->netStorage);
    item.pwdencrypt = static_cast<uint64_t>(basic->pwdEncrypt);
    item.everyonegroup = basic->everyoneGroup;
    item.publicuserinfo = basic->publicUserInfo;
    item.pubuserinfobyself = basic->pubByself;
    item.pubuserinfoaccess = basic->pubAccess;
    item.ntauthdomain = advanced->ntDomain.toStdString();
    item.adminmailbox = advanced->adminMail.toStdString();
    item.directlyvisiturl = advanced->visitUrl.left(128).toStdString();
    item.directlyvisitip = advanced->visitIp.toStdString();
    item.defaultmailbox = advanced->defaultMailbox.toStdString();
    item.allowregister = advanced->allowRegister;
    item.adminconfirm = advanced->adminConfirm;
    item.sendnotifymail = advanced->sendNotify;
    item.allowforward = static_cast<uint64_t>(advanced->allowForward);
    item.maxmailboxquota = KitJoinUnits(KitQuotaUnits(true), quota->mailQuota);
    item.maxmailboxmailnum = Read(quota->mailNum);
    item.defaultwarninglimit = Read(quota->warning);
    item.netstorequota = KitJoinUnits(KitQuotaUnits(true), quota->netQuota);
    item.netstoretotallimit = Read(quota->fileNum);
    StoreDomainRights(*rights, item);
    item.sendcontrol = sendRecv->denySend;
    item.recvcontrol = sendRecv->denyRecv;
    item.allowalldomain = (sendRecv->allowAll ? 1 : 0) | (sendRecv->allowListed ? 2 : 0);
    item.extdomainlist = sendRecv->domainList.left(512).toStdString();
    item.signaturenum = Read(settings->signatures);
    item.addressnum = Read(settings->contacts);
    item.externalmailnum = Read(settings->pop3Accounts);
    item.maxpop3mailtotal = Read(settings->pop3Messages);
    item.maxpop3mailsize = KitJoinUnits(KitQuotaUnits(), settings->pop3Size);
    item.mailfilternum = Read(settings->filters);
    // The minimum-quota rule applies only to a default quota the administrator could edit:
    // a domain administrator, for whom the page is read-only, keeps the stored value; a
    // system administrator may keep 0 (unlimited).
    if (m_userType != 0)
        item.maxmailboxquota = m_storedMaxQuota;
    else if (item.maxmailboxquota != 0 && item.maxmailboxquota < item.minmailboxquota)
        item.maxmailboxquota = item.minmailboxquota;
    return item;
}
