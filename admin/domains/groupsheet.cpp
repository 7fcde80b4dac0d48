#include "admin/domains/groupsheet.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "admin/client/inputcheck.h"
#include "admin/domains/groupaddresspages.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

namespace {

constexpr int kSendIds[3] = {1071, 1072, 1073};
constexpr int kVisibleIds[7] = {1505, 1506, 1268, 1271, 1272, 1269, 1270};

// A group box of option buttons, one per id and caption, in this order.
template <size_t N>
QGroupBox* OptionGroup(const QString& title, const int (&ids)[N], const char* const (&captions)[N],
                       QRadioButton* (&buttons)[N], QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(box);
    for (size_t i = 0; i < N; ++i) {
        buttons[i] = KitRadio(ids[i], KitTr(captions[i]), box);
        layout->addWidget(buttons[i]);
    }
    return box;
}

template <size_t N> int Chosen(QRadioButton* const (&buttons)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (buttons[i]->isChecked())
            return static_cast<int>(i);
    return -1;
}

template <size_t N> void Choose(QRadioButton* const (&buttons)[N], uint64_t value) {
    if (value < N)
        buttons[value]->setChecked(true);
}

template <size_t N> void Store(QRadioButton* const (&buttons)[N], uint64_t& value) {
    if (const int chosen = Chosen(buttons); chosen >= 0)
        value = static_cast<uint64_t>(chosen);
}

} // namespace

CAddGroupPage1::CAddGroupPage1() : CKitPage(KitTr("General")) {}

void CAddGroupPage1::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = KitEdit(1075, 64, KitLowerCase, this);
    m_description = KitEdit(1076, 128, KitPlain, this);
    form->addRow(KitTr("Group name:"), m_name);
    form->addRow(KitTr("Description:"), m_description);
    layout->addLayout(form);
    layout->addStretch(1);
}

void CAddGroupPage1::ShowValues() {
    m_name->setText(name);
    m_name->setReadOnly(!nameEditable);
    m_description->setText(description);
}

void CAddGroupPage1::StoreValues() {
    if (!IsBuilt())
        return;
    name = m_name->text();
    description = m_description->text();
}

bool CAddGroupPage1::LeavePage() {
    StoreValues(); // a modification has no checks
    return true;
}

bool CAddGroupPage1::OnWizardNext() {
    StoreValues();
    int failed = 0;
    if (name.isEmpty())
        failed = 61276;
    else if (!CInputCheck::IsLocalPart(name.toStdString()))
        failed = 61277;
    if (failed) {
        KitMessage(this, failed, QMessageBox::Warning);
        m_name->setFocus();
        return false;
    }
    return true;
}

CAddGroupPage3::CAddGroupPage3() : CKitPage(KitTr("Permission")) {}

void CAddGroupPage3::BuildControls() {
    static const char* const sendCaptions[3] = {
        QT_TRANSLATE_NOOP("Admin", "Anyone can send mail to group member"),
        QT_TRANSLATE_NOOP("Admin", "Only group member can send mail"),
        QT_TRANSLATE_NOOP("Admin", "Specified group member can send mail")};
    static const char* const visibleCaptions[7] = {
        QT_TRANSLATE_NOOP("Admin", "Anyone can see the group and its members"),
        QT_TRANSLATE_NOOP("Admin", "Anyone can see the group"),
        QT_TRANSLATE_NOOP("Admin", "Specified user of this domain see the group and its members"),
        QT_TRANSLATE_NOOP("Admin", "Specified user of this domain can see the group"),
        QT_TRANSLATE_NOOP("Admin", "Group's members can see the group and its members"),
        QT_TRANSLATE_NOOP("Admin", "Group's members can see the group"),
        QT_TRANSLATE_NOOP("Admin", "Group's manager can see the group and its member")};
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(OptionGroup(KitTr("Send Mail Right"), kSendIds, sendCaptions, m_send, this));
    layout->addWidget(
        OptionGroup(KitTr("Webmail Visible Right"), kVisibleIds, visibleCaptions, m_visible, this));
    m_senderVisible = KitCheck(1057, KitTr("Group's senders have the same visible right"), this);
    layout->addWidget(m_senderVisible);
    layout->addStretch(1);
}

void CAddGroupPage3::ShowValues() {
    Choose(m_send, sendRight);
    Choose(m_visible, visibleRight);
    m_senderVisible->setChecked(senderVisible);
}

void CAddGroupPage3::StoreValues() {
    if (!IsBuilt())
        return;
    Store(m_send, sendRight);
    Store(m_visible, visibleRight);
    senderVisible = m_senderVisible->isChecked();
}

bool CAddGroupPage3::LeavePage() {
    StoreValues();
    return true;
}

bool CAddGroupPage3::OnWizardNext() {
    StoreValues();
    if (Chosen(m_send) < 0) {
        KitMessage(this, 61278, QMessageBox::Warning);
        return false;
    }
    return true;
}

CGroupSheet::CGroupSheet(const QString& caption, IViewConnection* connection, QWidget* parent)
    : CKitSheet(caption, parent), general(new CAddGroupPage1), member(new CAddGroupPage2),
      permission(new CAddGroupPage3), sender(new CAddGroupPage4), manager(new CAddGroupPage5),
      m_connection(connection) {
    AddPage(general);
    AddPage(member);
    AddPage(permission);
    AddPage(sender);
    AddPage(manager);
}

QString CGroupSheet::PrimaryDomain() const {
    return m_connection ? m_connection->GetMainDomain() : QString();
}

void CGroupSheet::SetGroup(const GroupItem& group, const std::vector<UserItem>& accounts) {
    const std::string primary = PrimaryDomain().toStdString();
    general->name = QString::fromStdString(group.name);
    general->description = QString::fromStdString(group.description);
    general->nameEditable = false;
    permission->sendRight = group.sendmailright;
    permission->visibleRight = group.visibleright;
    permission->senderVisible = group.sendervisible != 0;
    member->entries = ReadAddressList(group.memberlist, accounts, primary);
    sender->entries = ReadAddressList(group.sendmailmember, accounts, primary);
    manager->entries = ReadAddressList(group.managerlist, accounts, primary);
    for (CGroupAddressPage* page : {member, sender, manager})
        page->showGiven = true;
}

GroupItem CGroupSheet::BuildGroup(const std::string& domain) const {
    const std::string primary = PrimaryDomain().toStdString();
    GroupItem group;
    group.name = general->name.toStdString();
    group.domain = domain;
    group.description = general->description.toStdString();
    group.memberlist = WriteAddressList(member->entries, primary);
    group.sendmailright = permission->sendRight;
    group.sendmailmember = WriteAddressList(sender->entries, primary);
    group.managerlist = WriteAddressList(manager->entries, primary);
    group.visibleright = permission->visibleRight;
    group.sendervisible = permission->senderVisible ? 1 : 0;
    return group;
}
