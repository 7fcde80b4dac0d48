#include "admin/users/userpages.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

namespace {

const UserRight kRights[] = {
    {1448, QT_TRANSLATE_NOOP("Admin", "Disable POP3"), nullptr, 1064, &UserItem::pop3control,
     &DomainItem::pop3control, false, 0},
    {1453, QT_TRANSLATE_NOOP("Admin", "Disable IMAP"), nullptr, 1065, &UserItem::imapcontrol,
     &DomainItem::imapcontrol, false, 0},
    {1447, QT_TRANSLATE_NOOP("Admin", "Disable Webmail"), nullptr, 1066, &UserItem::webmailcontrol,
     &DomainItem::webmailcontrol, false, 0},
    {1057, QT_TRANSLATE_NOOP("Admin", "Enable remote control "),
     QT_TRANSLATE_NOOP("Admin", "Allow remote control "), 1486, &UserItem::remotecontrol, nullptr, false, 1},
    {1060, QT_TRANSLATE_NOOP("Admin", "Enable SpamAssassin filter"),
     QT_TRANSLATE_NOOP("Admin", "Allow SpamAssassin filter"), 1487, &UserItem::spamassassin, nullptr, false,
     1},
    {1058, QT_TRANSLATE_NOOP("Admin", "Disable modify userinfo"), nullptr, 1072, &UserItem::modifyuserinfo,
     &DomainItem::modifyuserinfo, false, 1},
    {1450, QT_TRANSLATE_NOOP("Admin", "Disable change password"), nullptr, 1071, &UserItem::chgpassword,
     &DomainItem::chgpassword, false, 1},
    {1059, QT_TRANSLATE_NOOP("Admin", "Disable auto forward"), nullptr, 1062, &UserItem::autoforward,
     &DomainItem::autoforward, false, 1},
    {1061, QT_TRANSLATE_NOOP("Admin", "Disable auto reply"), nullptr, 1552, &UserItem::autoreply,
     &DomainItem::autoreply, false, 1},
    {1449, QT_TRANSLATE_NOOP("Admin", "Disable external POP3"), nullptr, 1070, &UserItem::externalpop3,
     &DomainItem::externalpop3, false, 1},
    {1455, QT_TRANSLATE_NOOP("Admin", "Disable public contacts"), nullptr, 1488, &UserItem::publiccontact,
     &DomainItem::publiccontact, false, 1},
    {1451, QT_TRANSLATE_NOOP("Admin", "Disable netstore"), nullptr, 1067, &UserItem::netstorecontrol,
     &DomainItem::netstorecontrol, true, 2},
    {1452, QT_TRANSLATE_NOOP("Admin", "Disable calendar"), nullptr, 1068, &UserItem::calendarcontrol,
     &DomainItem::calendarcontrol, true, 2},
    {1454, QT_TRANSLATE_NOOP("Admin", "Disable notes"), nullptr, 1069, &UserItem::notebookcontrol,
     &DomainItem::notebookcontrol, true, 2},
    {1446, QT_TRANSLATE_NOOP("Admin", "Disable SMS notification"), nullptr, 1063, &UserItem::smsnotify,
     &DomainItem::smsnotify, false, 3},
    {1547, QT_TRANSLATE_NOOP("Admin", "Disable Send SMS"), nullptr, 1550, &UserItem::sendsms,
     &DomainItem::sendsms, false, 3},
};

QString Str(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

std::span<const UserRight> UserRights() {
    return kRights;
}

bool RightBoxFrom(uint64_t value, bool inverted) {
    return inverted ? value == 0 : value != 0;
}

uint64_t RightValue(bool checked, bool inverted) {
    return inverted ? (checked ? 0 : 1) : (checked ? 1 : 0);
}

uint64_t ApplyMinimumQuota(uint64_t quota, uint64_t minimum, bool domainAdmin) {
    if (minimum == 0)
        return quota;
    if (quota < minimum && (quota != 0 || domainAdmin))
        return minimum;
    return quota;
}

CAddUserPage3::CAddUserPage3() : CKitPage(KitTr("Right")) {}

void CAddUserPage3::Load(const UserItem& user, const DomainItem& domain) {
    for (const UserRight& right : kRights) {
        checks[right.id] = RightBoxFrom(user.*right.user, right.inverted);
        // The domain fixes a right it denies (or, for the inverted ones, does not allow).
        changable[right.id] = !right.domain || !RightBoxFrom(domain.*right.domain, right.inverted);
    }
}

void CAddUserPage3::LoadDefaults(const DomainItem& domain) {
    UserItem defaults{};
    for (const UserRight& right : kRights)
        if (right.domain)
            defaults.*right.user = domain.*right.domain;
    Load(defaults, domain);
}

void CAddUserPage3::Store(UserItem& user) const {
    for (const UserRight& right : kRights) {
        auto it = checks.find(right.id);
        const bool checked = it != checks.end() && it->second;
        user.*right.user = RightValue(checked, right.inverted);
    }
}

void CAddUserPage3::BuildControls() {
    auto* grid = new QGridLayout(this);
    for (int g = 0; g < 4; ++g) {
        auto* group = new QGroupBox(KitTr(kRightGroups[g]), this);
        auto* inner = new QVBoxLayout(group);
        for (const UserRight& right : kRights)
            if (right.group == g) {
                m_boxes[right.id] = KitCheck(right.id, KitTr(right.caption), group);
                inner->addWidget(m_boxes[right.id]);
            }
        inner->addStretch(1);
        grid->addWidget(group, g / 2, g % 2);
    }
}

void CAddUserPage3::ShowValues() {
    for (auto& [id, box] : m_boxes) {
        box->setChecked(checks[id]);
        box->setEnabled(!domainAdmin || changable[id]);
    }
}

void CAddUserPage3::StoreValues() {
    if (!IsBuilt())
        return;
    for (auto& [id, box] : m_boxes)
        checks[id] = box->isChecked();
}

CAddUserPage4::CAddUserPage4() : CKitPage(KitTr("Quota")) {}

void CAddUserPage4::BuildControls() {
    auto* form = new QFormLayout(this);
    const QString unlimited = KitTr("(0 = unlimited)");
    m_mail = new CKitUnitField(1039, 1153, KitQuotaUnits(true), this);
    m_num = KitEdit(1041, 5, KitDigits, this);
    m_warning = KitEdit(1040, 2, KitDigits, this);
    m_net = new CKitUnitField(1043, 1155, KitQuotaUnits(true), this);
    m_files = KitEdit(1044, 5, KitDigits, this);
    m_send = new CKitUnitField(1042, 1154, KitQuotaUnits(), this);
    form->addRow(KitTr("Mailbox quota:"), KitWithNote(m_mail, unlimited));
    form->addRow(KitTr("Number of messages:"), KitWithNote(m_num, unlimited));
    form->addRow(KitTr("Warning limit:"), KitWithNote(m_warning, KitTr("% (used rate)")));
    form->addRow(KitTr("Netstore quota:"), KitWithNote(m_net, unlimited));
    form->addRow(KitTr("Number of files:"), KitWithNote(m_files, unlimited));
    form->addRow(KitTr("Max. size of send:"), m_send);
}

void CAddUserPage4::ShowValues() {
    m_mail->SetValue(mailQuota);
    m_num->setText(mailNum);
    m_warning->setText(warning);
    m_net->SetValue(netQuota);
    m_files->setText(fileNum);
    m_send->SetValue(sendSize);
    if (domainAdmin) {
        m_send->setEnabled(false);
        if (!domainNetOn) {
            m_net->setEnabled(false);
            m_files->setEnabled(false);
        }
    }
}

void CAddUserPage4::StoreValues() {
    if (!IsBuilt())
        return;
    mailQuota = m_mail->Value();
    mailNum = m_num->text();
    warning = m_warning->text();
    netQuota = m_net->Value();
    fileNum = m_files->text();
    sendSize = m_send->Value();
}

bool CheckQuotaValues(QWidget* page, KitUnitValue& mailQuota, const KitUnitValue& netQuota,
                      const KitUnitValue& sendSize, uint64_t minQuota, uint64_t netStorage, bool domainAdmin,
                      CKitUnitField* mailField) {
    for (const KitUnitValue* value :
         std::initializer_list<const KitUnitValue*>{&mailQuota, &netQuota, &sendSize})
        if (value->text.size() > 9) {
            KitMessage(page, KitString(KitText::TooLong, QStringLiteral("9")), QMessageBox::Warning);
            return false;
        }
    const uint64_t mail = KitJoinUnits(KitQuotaUnits(true), mailQuota);
    const uint64_t net = KitJoinUnits(KitQuotaUnits(true), netQuota);
    if (mail > kMaxUserQuota || net > kMaxUserQuota) {
        KitMessage(page, 61272, QMessageBox::Warning);
        return false;
    }
    const uint64_t raised = ApplyMinimumQuota(mail, minQuota, domainAdmin);
    if (raised != mail) {
        mailQuota = {QString::number(raised), 2};
        if (mailField)
            mailField->SetValue(mailQuota);
    }
    if (domainAdmin && netStorage != 0 && net == 0) {
        KitMessage(page, 62882, QMessageBox::Warning);
        return false;
    }
    return true;
}

bool CAddUserPage4::CheckQuotas() {
    if (!CheckQuotaValues(this, mailQuota, netQuota, sendSize, minQuota, domainNetStorage, domainAdmin,
                          IsBuilt() ? m_mail : nullptr))
        return false;
    if (domainStorage != 0 && freeStorage < KitJoinUnits(KitQuotaUnits(true), mailQuota) / 1024) {
        KitMessage(this, 61645, QMessageBox::Warning);
        return false;
    }
    return true;
}

bool CAddUserPage4::LeavePage() {
    StoreValues();
    return CheckQuotas();
}

void CAddUserPage4::Store(UserItem& user) const {
    user.mailquota = KitJoinUnits(KitQuotaUnits(true), mailQuota);
    user.netstorequota = KitJoinUnits(KitQuotaUnits(true), netQuota);
    user.sendmaxmsgsize = KitJoinUnits(KitQuotaUnits(), sendSize);
    user.mailtotallimit = KitLeadingNumber(mailNum);
    user.warninglimit = KitLeadingNumber(warning);
    user.netstoretotallimit = KitLeadingNumber(fileNum);
}

namespace {
struct InfoEdit {
    int id;
    const char* label;
    int capacity;
    QString CAddUserPage6::*member;
};
const InfoEdit kInfoEdits[] = {
    {1193, QT_TRANSLATE_NOOP("Admin", "Home telephone:"), 32, &CAddUserPage6::homePhone},
    {1194, QT_TRANSLATE_NOOP("Admin", "Mobile telephone:"), 32, &CAddUserPage6::mobile},
    {1195, QT_TRANSLATE_NOOP("Admin", "Home address:"), 256, &CAddUserPage6::homeAddress},
    {1197, QT_TRANSLATE_NOOP("Admin", "Company/Department:"), 128, &CAddUserPage6::unit},
    {1198, QT_TRANSLATE_NOOP("Admin", "Job title:"), 128, &CAddUserPage6::jobTitle},
    {1199, QT_TRANSLATE_NOOP("Admin", "Office:"), 128, &CAddUserPage6::office},
    {1045, QT_TRANSLATE_NOOP("Admin", "Office telephone:"), 32, &CAddUserPage6::officePhone},
};
// The record's description holds 128 characters: the edit takes no more.
constexpr int kDescriptionCapacity = 128;
} // namespace

CAddUserPage6::CAddUserPage6() : CKitPage(KitTr("Information")) {}

void CAddUserPage6::Load(const UserItem& user) {
    homePhone = Str(user.homephone);
    mobile = Str(user.mobile);
    homeAddress = Str(user.homeaddress);
    unit = Str(user.organizationunit);
    jobTitle = Str(user.jobtitle);
    office = Str(user.office);
    officePhone = Str(user.officephone);
    description = Str(user.description);
    publicInfo = user.publicinfo == 1;
}

void CAddUserPage6::Store(UserItem& user) const {
    user.homephone = homePhone.toStdString();
    user.mobile = mobile.toStdString();
    user.homeaddress = homeAddress.toStdString();
    user.organizationunit = unit.toStdString();
    user.jobtitle = jobTitle.toStdString();
    user.office = office.toStdString();
    user.officephone = officePhone.toStdString();
    user.description = description.toStdString();
    user.publicinfo = publicInfo ? 1 : 0;
}

void CAddUserPage6::BuildControls() {
    auto* form = new QFormLayout(this);
    for (const InfoEdit& edit : kInfoEdits) {
        m_edits[edit.id] = KitEdit(edit.id, edit.capacity, KitPlain, this);
        form->addRow(KitTr(edit.label), m_edits[edit.id]);
    }
    m_description = KitMultiEdit(1041, kDescriptionCapacity, this);
    m_description->setFixedHeight(60);
    form->addRow(KitTr("Description:"), m_description);
    m_public = KitCheck(1196, KitTr("Add the information to public contacts"), this);
    form->addRow(m_public);
}

void CAddUserPage6::ShowValues() {
    for (const InfoEdit& edit : kInfoEdits)
        m_edits[edit.id]->setText(this->*edit.member);
    m_description->setPlainText(description);
    m_public->setChecked(publicInfo);
    m_public->setEnabled(!(domainAdmin && domainNoPublic));
}

void CAddUserPage6::StoreValues() {
    if (!IsBuilt())
        return;
    for (const InfoEdit& edit : kInfoEdits)
        this->*edit.member = m_edits[edit.id]->text();
    description = m_description->toPlainText();
    publicInfo = m_public->isChecked();
}

bool CAddUserPage6::LeavePage() {
    StoreValues();
    return !IsBuilt() || KitCheckLength(this, m_description, kDescriptionCapacity);
}

CAddUserPage7::CAddUserPage7() : CKitPage(KitTr("Forward/Reply")) {}

void CAddUserPage7::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* forwardGroup = new QGroupBox(KitTr("Auto-forward"), this);
    auto* forwardLayout = new QVBoxLayout(forwardGroup);
    forwardLayout->addWidget(new QLabel(KitTr("Forward address:"), forwardGroup));
    m_forward = KitMultiEdit(1039, 512, forwardGroup);
    forwardLayout->addWidget(m_forward);
    forwardLayout->addWidget(
        new QLabel(KitTr("Separate multiple addresses with a semicolon (;)"), forwardGroup));
    m_copy = KitCheck(1060, KitTr("After forwarded, save a copy to the local mailbox"), forwardGroup);
    forwardLayout->addWidget(m_copy);
    layout->addWidget(forwardGroup);
    auto* replyGroup = new QGroupBox(KitTr("Auto-reply"), this);
    auto* replyLayout = new QVBoxLayout(replyGroup);
    m_reply = KitCheck(1057, KitTr("Active auto-reply"), replyGroup);
    replyLayout->addWidget(m_reply);
    layout->addWidget(replyGroup);
    layout->addStretch(1);
    connect(m_forward, &QTextEdit::textChanged, this, [this] {
        // Addresses are kept in lower case as typed.
        const QString text = m_forward->toPlainText();
        if (text != text.toLower()) {
            const int position = m_forward->textCursor().position();
            m_forward->setPlainText(text.toLower());
            QTextCursor cursor = m_forward->textCursor();
            cursor.setPosition(std::min(position, static_cast<int>(text.size())));
            m_forward->setTextCursor(cursor);
            return;
        }
        m_copy->setEnabled(!text.isEmpty() && m_forward->isEnabled());
    });
}

void CAddUserPage7::ShowValues() {
    m_forward->setPlainText(forwardAddr);
    m_copy->setChecked(saveCopy);
    m_reply->setChecked(autoReply);
    m_copy->setEnabled(!forwardAddr.isEmpty());
    if (domainAdmin && !forwardAllowed) {
        m_forward->setEnabled(false);
        m_copy->setEnabled(false);
    }
    if (domainAdmin && !replyAllowed)
        m_reply->setEnabled(false);
}

void CAddUserPage7::StoreValues() {
    if (!IsBuilt())
        return;
    forwardAddr = m_forward->toPlainText();
    saveCopy = m_copy->isChecked();
    autoReply = m_reply->isChecked();
}

CAddUserPage8::CAddUserPage8() : CAddDomainPage6(KitTr("Sending/Receiving")) {}

void CAddUserPage8::UpdateEnabling() {
    const bool deny = m_send->isChecked() || m_recv->isChecked();
    const bool bothFixed = domainAdmin && sendFixed && recvFixed;
    for (QWidget* widget : std::initializer_list<QWidget*>{m_all, m_listed, m_list})
        widget->setEnabled(deny && !bothFixed);
    m_send->setEnabled(!(domainAdmin && sendFixed));
    m_recv->setEnabled(!(domainAdmin && recvFixed));
}
