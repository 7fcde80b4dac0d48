#include "admin/users/usersheet.h"

#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>

#include "admin/client/inputcheck.h"
#include "admin/frame/passwordfield.h"
#include "admin/domains/mailboxquotapage.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/users/usergrouppage.h"
#include "admin/users/userpages.h"
#include "admin/users/userstatuspage.h"

namespace {
QString Str(const std::string& text) {
    return QString::fromStdString(text);
}
} // namespace

CAddUserPage1::CAddUserPage1() : CKitPage(KitTr("General")) {}

void CAddUserPage1::BuildControls() {
    auto* form = new QFormLayout(this);
    m_name = KitEdit(1054, 64, KitLowerCase, this);
    m_fullName = KitEdit(1055, 128, KitPlain, this);
    m_auth = KitCombo(1053, {KitString(61553), KitString(61554)}, this);
    // No length limit of the fields: a longer password is refused with a word, never cut.
    m_password = KitEdit(1042, 0, KitPassword, this);
    m_confirm = KitEdit(1043, 0, KitPassword, this);
    m_scheme = KitCombo(1056, {KitString(62910), KitString(62911), KitString(62912), KitString(62928)}, this);
    m_question = KitEdit(1044, 256, KitPlain, this);
    m_answer = KitEdit(1045, 64, KitPassword, this);
    m_status = KitCombo(1171, {KitString(61619), KitString(61622), KitString(61623)}, this);
    m_hasDate = KitCheck(14690, QString(), this);
    m_date = new QDateTimeEdit(this);
    m_date->setObjectName(QStringLiteral("1469"));
    m_date->setCalendarPopup(true);
    m_date->setDateTimeRange(QDateTime(QDate(1980, 1, 1), QTime(0, 0)),
                             QDateTime(QDate(2035, 12, 31), QTime(0, 0)));
    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(m_hasDate);
    dateRow->addWidget(m_date, 1);
    form->addRow(KitTr("User name:"), m_name);
    form->addRow(KitTr("Full name:"), m_fullName);
    form->addRow(KitTr("Authentication:"), m_auth);
    form->addRow(KitTr("Password:"), m_password);
    form->addRow(KitTr("Confirm password:"), m_confirm);
    form->addRow(KitTr("Password encryption:"), m_scheme);
    form->addRow(KitTr("Question:"), m_question);
    form->addRow(KitTr("Answer:"), m_answer);
    form->addRow(KitTr("Account status:"), m_status);
    form->addRow(KitTr("Expiry date:"), dateRow);
    connect(m_auth, &QComboBox::currentIndexChanged, this, [this](int index) { OnAuthChanged(index); });
    connect(m_password, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_scheme->setEnabled(passwordEnabled && !text.isEmpty()); });
    connect(m_hasDate, &QCheckBox::toggled, this,
            [this](bool on) { m_date->setEnabled(on && !(domainAdmin && !domainHasNoExpiry)); });
}

void CAddUserPage1::ShowValues() {
    m_name->setText(userName);
    m_name->setReadOnly(!nameEditable);
    m_fullName->setText(fullName);
    m_auth->setCurrentIndex(authIndex);
    m_status->setCurrentIndex(statusIndex);
    m_scheme->setCurrentIndex(schemeIndex);
    m_scheme->setEnabled(false);
    m_password->setText(password);
    m_confirm->setText(confirm);
    m_question->setText(question);
    m_answer->setText(answer);
    if (modifyMode) {
        // Stored secrets are never shown: an empty field keeps them.
        m_password->setPlaceholderText(KitString(62913));
        m_answer->setPlaceholderText(KitString(62913));
    }
    OnAuthChanged(authIndex);
}

void CAddUserPage1::OnSetActive() {
    m_date->setDisplayFormat(KitDateFormat());
    m_hasDate->setChecked(expiry != 0);
    m_date->setDateTime(expiry != 0 ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(expiry))
                                    : QDateTime::currentDateTime());
    const bool fixed = domainAdmin && !domainHasNoExpiry;
    m_hasDate->setEnabled(!fixed);
    m_date->setEnabled(expiry != 0 && !fixed);
}

void CAddUserPage1::OnAuthChanged(int index) {
    authIndex = index;
    passwordEnabled = index == 0;
    m_password->setEnabled(passwordEnabled);
    m_confirm->setEnabled(passwordEnabled);
    m_scheme->setEnabled(passwordEnabled && !m_password->text().isEmpty());
}

void CAddUserPage1::StoreValues() {
    if (!IsBuilt())
        return;
    userName = m_name->text();
    fullName = m_fullName->text();
    password = m_password->text();
    confirm = m_confirm->text();
    question = m_question->text();
    answer = m_answer->text();
    authIndex = m_auth->currentIndex();
    statusIndex = m_status->currentIndex();
    schemeIndex = m_scheme->currentIndex();
    expiry = m_hasDate->isChecked()
                 ? static_cast<uint64_t>(std::max<qint64>(0, m_date->dateTime().toSecsSinceEpoch()))
                 : 0;
}

bool CAddUserPage1::CheckPassword() {
    // Adding needs a password; changing keeps the stored one when the field stays empty.
    if (passwordEnabled && password.isEmpty() && !modifyMode) {
        KitMessage(this, 61555, QMessageBox::Warning);
        return false;
    }
    if (passwordEnabled && !AdminPasswordFits(this, password))
        return false;
    if (passwordEnabled && password != confirm) {
        KitMessage(this, 90604, QMessageBox::Warning);
        return false;
    }
    return true;
}

bool CAddUserPage1::LeavePage() {
    StoreValues();
    return CheckPassword();
}

bool CAddUserPage1::OnWizardNext() {
    StoreValues();
    if (userName.isEmpty()) {
        KitMessage(this, 61269, QMessageBox::Warning);
        return false;
    }
    if (!CInputCheck::IsLocalPart(userName.toStdString())) {
        KitMessage(this, 61270, QMessageBox::Warning);
        return false;
    }
    return CheckPassword();
}

CUserSheet::CUserSheet(bool add, QWidget* parent)
    : CKitSheet(KitString(add ? 61266 : 61273), parent), m_add(add) {
    general = new CAddUserPage1;
    information = new CAddUserPage6;
    groups = new CAddUserPage2;
    rights = NewUserRightsPage(false);
    sendRecv = new CAddUserPage8;
    forward = new CAddUserPage7;
    quota = new CMailboxQuotaPage(CMailboxQuotaPage::kAccount);
    for (CKitPage* page :
         std::initializer_list<CKitPage*>{general, information, groups, rights, sendRecv, forward})
        AddPage(page);
    AddPage(quota);
    if (!add) {
        status = new CAddUserPage5;
        AddPage(status);
    }
    SetMode(add ? Wizard : Tabbed);
    setMinimumWidth(680); // all eight tabs in view
    quota->finishCheck = [this] { return CheckStorage(); };
    groups->userName = [this] {
        general->StoreValues();
        return general->userName;
    };
}

namespace {

void SetDomainLimits(CUserSheet& sheet, const DomainItem& domain, bool domainAdmin) {
    for (bool* flag : {&sheet.general->domainAdmin, &sheet.information->domainAdmin,
                       &sheet.sendRecv->domainAdmin, &sheet.forward->domainAdmin, &sheet.quota->domainAdmin})
        *flag = domainAdmin;
    if (domainAdmin) {
        FixUserRights(*sheet.rights, domain);
        sheet.quota->FixForAccounts(domain);
    }
    sheet.general->domainHasNoExpiry = domain.expiretime == 0;
    sheet.information->domainNoPublic = domain.publiccontact != 0;
    sheet.forward->forwardAllowed = domain.autoforward == 0;
    sheet.forward->replyAllowed = domain.autoreply == 0;
    sheet.sendRecv->sendFixed = domain.sendcontrol != 0;
    sheet.sendRecv->recvFixed = domain.recvcontrol != 0;
    sheet.quota->domainStorage = domain.mailboxstorage;
    sheet.quota->netStorage = domain.netstorestorage;
}

void SetSendRecv(CAddUserPage8& page, uint64_t send, uint64_t recv, uint64_t allow, const std::string& list) {
    page.denySend = send != 0;
    page.denyRecv = recv != 0;
    page.allowAll = allow == 1 || allow == 3;
    page.allowListed = allow == 2 || allow == 3;
    page.domainList = Str(list);
}

uint64_t FreeKb(uint64_t total, uint64_t used) {
    return total > used ? total - used : 0;
}

} // namespace

void CUserSheet::SetAdd(const DomainItem& domain, bool domainAdmin, const QString& mainDomain,
                        const GroupSummary* everyone) {
    m_domain = domain;
    m_domainAdmin = domainAdmin;
    SetDomainLimits(*this, domain, domainAdmin);
    general->expiry = domain.expiretime;
    general->schemeIndex = static_cast<int>(std::min<uint64_t>(domain.pwdencrypt, 3));
    information->publicInfo = domain.publicuserinfo != 0;
    LoadDefaultUserRights(*rights, domain);
    SetSendRecv(*sendRecv, domain.sendcontrol, domain.recvcontrol, domain.allowalldomain,
                domain.extdomainlist);
    quota->mailQuota = KitSplitUnits(KitQuotaUnits(true), domain.maxmailboxquota);
    quota->mailNum = QString::number(domain.maxmailboxmailnum);
    quota->warning = QString::number(domain.defaultwarninglimit);
    quota->netQuota = KitSplitUnits(KitQuotaUnits(true), domain.netstorequota);
    quota->fileNum = QString::number(domain.netstoretotallimit);
    quota->minQuota = domain.minmailboxquota;
    quota->freeStorage = FreeKb(domain.mailboxstorage, domain.usedmailboxstorage);
    groups->mainDomain = mainDomain;
    if (everyone) {
        groups->shown = {*everyone};
        groups->toAdd = {*everyone};
        groups->everyoneQueued = true;
    }
}

void CUserSheet::SetModify(const UserItem& user, const DomainItem& domain, bool domainAdmin,
                           const QString& mainDomain, const std::vector<GroupSummary>& memberships,
                           const std::string& usageReply, const std::string& address) {
    m_domain = domain;
    m_domainAdmin = domainAdmin;
    m_oldMail = user.mailquota;
    m_oldNetOn = user.netstorecontrol == 1;
    m_oldNet = m_oldNetOn ? user.netstorequota : 0;
    SetDomainLimits(*this, domain, domainAdmin);
    general->userName = Str(user.name);
    general->fullName = Str(user.fullname);
    general->question = Str(user.pwdquestion);
    general->nameEditable = false;
    general->modifyMode = true;
    general->expiry = user.expiretime;
    general->authIndex = user.authtype == 0 ? 0 : 1;
    general->passwordEnabled = user.authtype == 0;
    general->statusIndex = static_cast<int>(std::min<uint64_t>(user.accountstatus, 2));
    general->schemeIndex = static_cast<int>(std::min<uint64_t>(user.pwdencrypt, 3));
    information->Load(user);
    LoadUserRights(*rights, user);
    SetSendRecv(*sendRecv, user.sendcontrol, user.recvcontrol, user.allowalldomain, user.extdomainlist);
    forward->forwardAddr = Str(user.forwardaddr);
    forward->saveCopy = user.savecopy != 0;
    forward->autoReply = user.autoreplystatus != 0;
    quota->mailQuota = KitSplitUnits(KitQuotaUnits(true), user.mailquota);
    quota->mailNum = QString::number(user.mailtotallimit);
    quota->warning = QString::number(user.warninglimit);
    quota->netQuota = KitSplitUnits(KitQuotaUnits(true), user.netstorequota);
    quota->fileNum = QString::number(user.netstoretotallimit);
    quota->sendSize = KitSplitUnits(KitQuotaUnits(), user.sendmaxmsgsize);
    quota->minQuota = domainAdmin ? domain.minmailboxquota : 0;
    // The account's own quota counts as free: it is given back by the change.
    quota->freeStorage = FreeKb(domain.mailboxstorage, domain.usedmailboxstorage) + user.mailquota / 1024;
    groups->mainDomain = mainDomain;
    groups->shown = memberships;
    status->Load(user);
    status->usageReply = usageReply;
    status->address = address;
}

uint64_t CUserSheet::MailQuota() const {
    return ApplyMinimumQuota(KitJoinUnits(KitQuotaUnits(true), quota->mailQuota), m_domain.minmailboxquota,
                             m_domainAdmin);
}

UserItem CUserSheet::Build(const UserItem& base) const {
    UserItem user = base;
    if (m_add)
        user.name = general->userName.toStdString();
    user.fullname = general->fullName.toStdString();
    user.pwdquestion = general->question.toStdString();
    // Secrets left empty on a change keep what the server stores.
    if (m_add || !general->answer.isEmpty())
        user.pwdanswer = general->answer.toStdString();
    if (m_add || general->PasswordChanged()) {
        user.password = general->password.toStdString();
        user.pwdencrypt = static_cast<uint64_t>(general->schemeIndex);
    }
    user.authtype = static_cast<uint64_t>(general->authIndex);
    user.accountstatus = static_cast<uint64_t>(general->statusIndex);
    user.expiretime = general->expiry;
    information->Store(user);
    StoreUserRights(*rights, user);
    user.sendcontrol = sendRecv->denySend ? 1 : 0;
    user.recvcontrol = sendRecv->denyRecv ? 1 : 0;
    user.allowalldomain = (sendRecv->allowAll ? 1 : 0) + (sendRecv->allowListed ? 2 : 0);
    user.extdomainlist = sendRecv->domainList.toStdString();
    user.forwardaddr = forward->forwardAddr.toStdString();
    user.savecopy = forward->saveCopy ? 1 : 0;
    user.autoreplystatus = forward->autoReply ? 1 : 0;
    user.mailquota = MailQuota();
    user.netstorequota = KitJoinUnits(KitQuotaUnits(true), quota->netQuota);
    user.sendmaxmsgsize = KitJoinUnits(KitQuotaUnits(), quota->sendSize);
    user.mailtotallimit = KitLeadingNumber(quota->mailNum);
    user.warninglimit = KitLeadingNumber(quota->warning);
    user.netstoretotallimit = KitLeadingNumber(quota->fileNum);
    if (status)
        status->Store(user);
    return user;
}

bool CUserSheet::CheckStorage() {
    general->StoreValues();
    rights->StoreValues();
    quota->StoreValues();
    const UserItem user = Build(UserItem{});
    const auto exceeds = [](uint64_t total, uint64_t used, uint64_t newQuota, uint64_t oldQuota) {
        const uint64_t after = used + newQuota / 1024;
        return total != 0 && after > oldQuota / 1024 && after - oldQuota / 1024 > total;
    };
    int refused = 0;
    if ((m_add || user.mailquota != m_oldMail) &&
        exceeds(m_domain.mailboxstorage, m_domain.usedmailboxstorage, user.mailquota, m_oldMail))
        refused = 61644;
    else if (user.netstorecontrol == 1 && (m_add || !m_oldNetOn || user.netstorequota != m_oldNet) &&
             exceeds(m_domain.netstorestorage, m_domain.usednetstorestorage, user.netstorequota, m_oldNet))
        refused = 62883;
    if (!refused)
        return true;
    KitMessage(this, refused, QMessageBox::Critical);
    // What was typed stays: the sheet shows the quotas to change.
    const int quotaIndex = 6;
    if (CurrentPage() != quotaIndex)
        SetActivePage(quotaIndex);
    return false;
}

bool CUserSheet::OnOK() {
    return CKitSheet::OnOK() && CheckStorage();
}
