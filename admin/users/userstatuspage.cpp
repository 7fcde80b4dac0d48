#include "admin/users/userstatuspage.h"

#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/client/adminclient.h"
#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "common/xmldoc.h"

QString UserSizeText(uint64_t bytes) {
    if (bytes >= 1048576)
        return QString::asprintf("%.2f MB", static_cast<double>(bytes) / 1048576.0);
    if (bytes < 1024)
        return QString::asprintf("%llu B", static_cast<unsigned long long>(bytes));
    return QString::asprintf("%.2f KB", static_cast<double>(bytes) / 1024.0);
}

QString UserDateText(uint64_t time) {
    if (time == 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(time)).toString(KitDateFormat()).left(24);
}

namespace {
struct ShownField {
    int id;
    const char* label;
};
const ShownField kFields[] = {
    {1118, QT_TRANSLATE_NOOP("Admin", "Create date:")},
    {1117, QT_TRANSLATE_NOOP("Admin", "Last visit date:")},
    {1113, QT_TRANSLATE_NOOP("Admin", "Mailbox used:")},
    {1115, QT_TRANSLATE_NOOP("Admin", "Messages:")},
    {1123, QT_TRANSLATE_NOOP("Admin", "Netstore used:")},
    {1124, QT_TRANSLATE_NOOP("Admin", "Files:")},
    {1119, QT_TRANSLATE_NOOP("Admin", "Signatures:")},
    {1120, QT_TRANSLATE_NOOP("Admin", "External POP3s:")},
    {1121, QT_TRANSLATE_NOOP("Admin", "Mail filters:")},
    {1122, QT_TRANSLATE_NOOP("Admin", "Personal contacts:")},
};
// The counts shown as the reply gives them, by element.
const std::pair<const char*, int> kCountElements[] = {
    {"signature", 1119}, {"externalpop3", 1120}, {"mailfilter", 1121}, {"contact", 1122}};
} // namespace

CAddUserPage5::CAddUserPage5() : CKitPage(KitTr("Status")) {}

void CAddUserPage5::Load(const UserItem& user) {
    createTime = user.createtime;
    lastVisit = user.lastvisittime;
    usedMail = user.usedmailquota;
    mailCount = user.usedmailtotallimit;
    usedNet = user.usednetstorequota;
    fileCount = user.usednetstoretotallimit;
}

void CAddUserPage5::Store(UserItem& user) const {
    user.usedmailquota = usedMail;
    user.usedmailtotallimit = mailCount;
    user.usednetstorequota = usedNet;
    user.usednetstoretotallimit = fileCount;
}

void CAddUserPage5::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (const ShownField& field : kFields) {
        m_fields[field.id] = KitEdit(field.id, 64, KitReadOnly, this);
        form->addRow(KitTr(field.label), m_fields[field.id]);
    }
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    QPushButton* empty = KitButton(1434, KitTr("Empty Mailbox"), this);
    QPushButton* emptyNet = KitButton(1435, KitTr("Empty Netstore"), this);
    QPushButton* reset = KitButton(1436, KitTr("Reset Quota"), this);
    for (QPushButton* button : {empty, emptyNet, reset})
        buttons->addWidget(button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    connect(empty, &QPushButton::clicked, this, [this] { OnEmptyMailbox(); });
    connect(emptyNet, &QPushButton::clicked, this, [this] { OnEmptyNetstore(); });
    connect(reset, &QPushButton::clicked, this, [this] { OnResetQuota(); });
}

void CAddUserPage5::ReadUsage(const std::string& reply, bool withCounts) {
    CXmlDoc doc;
    if (!OpenKitReply(reply, doc))
        return;
    while (doc.FindChildElem()) {
        const std::string tag = doc.GetChildTagName();
        const std::string data = doc.GetChildData();
        if (tag == "usedspace")
            usedMail = ParseReplyNumber(data);
        else if (tag == "mailcount")
            mailCount = ParseReplyNumber(data);
        else if (tag == "netstoreused")
            usedNet = ParseReplyNumber(data);
        else if (tag == "filecount")
            fileCount = ParseReplyNumber(data);
        else if (withCounts)
            for (const auto& [element, id] : kCountElements)
                if (tag == element)
                    m_counts[id] = QString::fromStdString(data);
    }
}

void CAddUserPage5::ShowValues() {
    for (const auto& [element, id] : kCountElements)
        m_counts[id] = QStringLiteral("0");
    ReadUsage(usageReply, true);
    // A time of 0 (never logged in, not recorded) shows as empty rather than as today.
    m_fields[1117]->setText(UserDateText(lastVisit));
    m_fields[1118]->setText(UserDateText(createTime));
    for (const auto& [id, text] : m_counts)
        m_fields[id]->setText(text);
    ShowUsage();
}

void CAddUserPage5::ShowUsage() {
    m_fields[1113]->setText(UserSizeText(usedMail));
    m_fields[1115]->setText(QString::number(mailCount));
    m_fields[1123]->setText(UserSizeText(usedNet));
    m_fields[1124]->setText(QString::number(fileCount));
}

bool CAddUserPage5::SendUsageCommand(int subCode, std::string& reply) const {
    reply = SendAdminRequest(CAdminRequest(104, 11, subCode).Text("userid", address).Bare());
    // Unlike the other requests, a reply without a result is no success here.
    return JudgeKitReply(reply).kind == KitReply::Success;
}

void CAddUserPage5::OnEmptyMailbox() {
    if (KitMessage(this, 62845, QMessageBox::Information, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    std::string reply;
    if (!SendUsageCommand(16, reply)) {
        KitMessage(this, 62843, QMessageBox::Critical);
        return;
    }
    KitMessage(this, 62844, QMessageBox::Information);
    usedMail = mailCount = 0;
    ShowUsage();
}

void CAddUserPage5::OnEmptyNetstore() {
    if (KitMessage(this, 62875, QMessageBox::Information, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    std::string reply;
    if (!SendUsageCommand(17, reply)) {
        KitMessage(this, 62876, QMessageBox::Critical);
        return;
    }
    KitMessage(this, 62877, QMessageBox::Information);
    usedNet = fileCount = 0;
    ShowUsage();
}

void CAddUserPage5::OnResetQuota() {
    std::string reply;
    if (!SendUsageCommand(14, reply)) {
        KitMessage(this, 62841, QMessageBox::Critical);
        return;
    }
    KitMessage(this, 62842, QMessageBox::Information);
    ReadUsage(reply, false);
    ShowUsage();
}
