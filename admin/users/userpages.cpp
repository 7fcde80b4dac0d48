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

CMailboxRightsPage* NewUserRightsPage(bool bulk) {
    std::vector<MailboxRightBox> boxes;
    for (const UserRight& right : kRights)
        boxes.push_back({right.id, bulk && right.batchCaption ? right.batchCaption : right.caption,
                         right.group, bulk ? right.batchUpdateId : 0});
    return new CMailboxRightsPage(KitTr("Right"), std::move(boxes));
}

void LoadUserRights(CMailboxRightsPage& page, const UserItem& user) {
    for (const UserRight& right : kRights)
        page.checks[right.id] = RightBoxFrom(user.*right.user, right.inverted);
}

void LoadDefaultUserRights(CMailboxRightsPage& page, const DomainItem& domain) {
    UserItem defaults{};
    for (const UserRight& right : kRights)
        if (right.domain)
            defaults.*right.user = domain.*right.domain;
    LoadUserRights(page, defaults);
}

void StoreUserRights(const CMailboxRightsPage& page, UserItem& user) {
    for (const UserRight& right : kRights)
        user.*right.user = RightValue(page.Checked(right.id), right.inverted);
}

void FixUserRights(CMailboxRightsPage& page, const DomainItem& domain) {
    for (const UserRight& right : kRights)
        if (right.domain && RightBoxFrom(domain.*right.domain, right.inverted))
            page.Fix(right.id);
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
