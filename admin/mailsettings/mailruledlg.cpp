#include "admin/mailsettings/mailruledlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <ctime>

#include "admin/client/adminclient.h"
#include "admin/client/adminrequest.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "common/xmldoc.h"

namespace {

constexpr int kUserImage = 26;

QString DomainOf(const QString& entry) {
    const qsizetype at = entry.indexOf(QLatin1Char('@'));
    return at < 0 ? QString() : entry.mid(at + 1);
}

} // namespace

CMailRuleDlg::CMailRuleDlg(const MailRuleKind& kind, IViewConnection* connection, bool edit, QWidget* parent)
    : CKitDialog(parent), m_kind(kind), m_connection(connection), m_edit(edit) {
    setWindowTitle(KitTr(edit ? kind.editTitle : kind.addTitle));
    if (m_connection) {
        m_mainDomain = m_connection->GetMainDomain();
        m_userType = m_connection->GetUserType();
        m_adminRange = m_connection->GetAdminRange();
    }
}

void CMailRuleDlg::LoadFromReply(CXmlDoc& reply) {
    while (reply.FindChildElem()) {
        const std::string tag = reply.GetChildTagName();
        const QString data = QString::fromStdString(reply.GetChildData());
        if (tag == m_kind.idTag)
            m_id = data.toStdString();
        else if (tag == m_kind.nameTag)
            m_name = data;
        else if (tag == m_kind.watchedTag)
            m_loaded[Watched] = data;
        else if (tag == m_kind.managersTag)
            m_loaded[Managers] = data;
        else if (tag == m_kind.otherTag)
            m_loaded[Other] = data;
    }
    if (m_name.isEmpty())
        m_name = QString::fromStdString(m_id);
}

void CMailRuleDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(KitTr(m_kind.nameLabel), this));
    m_nameEdit = KitEdit(m_kind.nameEditId, 64, KitPlain, this);
    m_nameEdit->setText(m_name);
    m_nameEdit->setEnabled(!m_edit);
    nameRow->addWidget(m_nameEdit, 1);
    layout->addLayout(nameRow);

    auto* grid = new QGridLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(
        new QLabel(KitTr("Input mailbox (Note: \"*@domain\" means all the mailboxes in this domain)"), this));
    m_typed = KitEdit(1163, 128, KitLowerCase, this);
    left->addWidget(m_typed);
    left->addWidget(new QLabel(KitTr("Select mailbox"), this));
    m_users = new CKitReportList(1060, this);
    for (int caption : {61263, 61281, 61264, 62777})
        m_users->AddColumn(KitString(caption), 100);
    left->addWidget(m_users, 1);
    grid->addLayout(left, 0, 0, 3, 1);

    const char* labels[3] = {m_edit ? m_kind.watchedEditLabel : m_kind.watchedLabel, m_kind.managersLabel,
                             m_kind.otherLabel};
    const int* ids[3] = {m_kind.watchedIds, m_kind.managersIds, m_kind.otherIds};
    for (int list = 0; list < 3; ++list) {
        auto* buttons = new QVBoxLayout;
        auto* add = KitButton(ids[list][1], KitTr("Add ->"), this);
        auto* remove = KitButton(ids[list][2], KitTr("<- Delete"), this);
        buttons->addStretch(1);
        buttons->addWidget(add);
        buttons->addWidget(remove);
        buttons->addStretch(1);
        grid->addLayout(buttons, list, 1);
        auto* box = new QVBoxLayout;
        box->addWidget(new QLabel(KitTr(labels[list]), this));
        m_boxes[list] = new QListWidget(this);
        m_boxes[list]->setObjectName(QString::number(ids[list][0]));
        m_boxes[list]->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_boxes[list]->setSortingEnabled(true);
        box->addWidget(m_boxes[list]);
        grid->addLayout(box, list, 2);
        connect(add, &QPushButton::clicked, this, [this, list] { OnAddEntry(list); });
        connect(remove, &QPushButton::clicked, this, [this, list] { RemoveSelectedEntries(list); });
    }
    layout->addLayout(grid, 1);
    AddOkCancel(layout);

    FillUserList();
    KitSortState* sort = m_edit ? m_kind.editSort : m_kind.addSort;
    connect(m_users->header(), &QHeaderView::sectionClicked, this,
            [this, sort](int column) { m_users->SortByHeaderClick(column, *sort); });
    if (m_edit)
        for (int list = 0; list < 3; ++list)
            for (const QString& entry : m_loaded[list].split(QLatin1Char(';'), Qt::SkipEmptyParts))
                m_boxes[list]->addItem(entry.contains(QLatin1Char('@')) ? entry : entry + "@" + m_mainDomain);
}

void CMailRuleDlg::FillUserList() {
    std::vector<UserItem> users;
    if (CAdminClient().ListUsers(users) != 0)
        return;
    for (const UserItem& user : users) {
        const QString domain = user.domain.empty() ? m_mainDomain : QString::fromStdString(user.domain);
        if (m_userType == 1 && !InRange(m_adminRange, domain))
            continue;
        m_users->InsertRow({QString::fromStdString(user.name), domain, QString::fromStdString(user.fullname),
                            QString::fromStdString(user.organizationunit)},
                           kUserImage);
    }
    m_users->SortBy(0, true);
}

// The same mailbox is listed once (any case).
void CMailRuleDlg::AddEntry(QListWidget* box, const QString& entry) {
    for (int i = 0; i < box->count(); ++i)
        if (box->item(i)->text().compare(entry, Qt::CaseInsensitive) == 0)
            return;
    box->addItem(entry);
}

void CMailRuleDlg::OnAddEntry(int list) {
    QListWidget* box = m_boxes[list];
    QString typed = m_typed->text();
    if (!typed.isEmpty()) {
        if (!typed.contains(QLatin1Char('@')))
            typed += "@" + m_mainDomain;
        if (list == Watched && m_userType != 0 && !InRange(m_adminRange, DomainOf(typed))) {
            KitMessage(this, 62899, QMessageBox::Critical);
            return;
        }
        AddEntry(box, typed);
        m_typed->clear();
        return;
    }
    // Accounts offered here are already those the administrator may name.
    for (int row : m_users->SelectedRows()) {
        QTreeWidgetItem* item = m_users->Row(row);
        const QString domain = item->text(1).isEmpty() ? m_mainDomain : item->text(1);
        AddEntry(box, item->text(0) + "@" + domain);
    }
}

void CMailRuleDlg::RemoveSelectedEntries(int list) {
    qDeleteAll(m_boxes[list]->selectedItems());
}

QStringList CMailRuleDlg::Entries(int list) const {
    QStringList entries;
    for (int i = 0; i < m_boxes[list]->count(); ++i)
        entries << m_boxes[list]->item(i)->text();
    return entries;
}

// Mailboxes of the primary domain are written in short form; "*@" entries stay whole.
QString CMailRuleDlg::JoinList(int list) const {
    QStringList entries;
    for (QString entry : Entries(list)) {
        if (!entry.startsWith(QLatin1Char('@')) && !entry.startsWith(QStringLiteral("*@")) &&
            SameDomain(DomainOf(entry), m_mainDomain) && entry.contains(QLatin1Char('@')))
            entry = entry.left(entry.indexOf(QLatin1Char('@')));
        entries << entry;
    }
    return entries.join(QLatin1Char(';'));
}

bool CMailRuleDlg::OnOK() {
    m_name = m_nameEdit->text();
    for (int list = 0; list < 3; ++list)
        m_lists[list] = JoinList(list);
    if (m_lists[Watched].isEmpty() || (m_lists[Managers].isEmpty() && m_lists[Other].isEmpty())) {
        KitMessage(this, m_kind.emptyMessage, QMessageBox::Warning);
        return false;
    }
    return true;
}

void CMailRuleDlg::BuildRequestBody(CAdminRequest& request) const {
    // The server gives a rule added in the same second another id.
    const std::string id = m_edit ? m_id : std::to_string(static_cast<unsigned long>(std::time(nullptr)));
    const std::string name = m_name.isEmpty() ? id : m_name.toStdString();
    request.Text(m_kind.idTag, id)
        .Text(m_kind.nameTag, name)
        .Text(m_kind.watchedTag, m_lists[Watched].toStdString())
        .Text(m_kind.managersTag, m_lists[Managers].toStdString())
        .Text(m_kind.otherTag, m_lists[Other].toStdString());
}
