#include "admin/users/useraliasview.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/client/adminclient.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"

namespace {
KitSortState g_sort;
KitSortState g_selectSort;
constexpr int kAliasImage = 28;
constexpr int kUserImage = 26;

#define S(id, text)                                                                                          \
    { id, QT_TRANSLATE_NOOP("AdminStrings", text) }
const KitStringEntry kStrings[] = {
    S(61263, "Name"),
    S(61264, "Full Name"),
    S(61265, "Description"),
    S(61281, "Domain"),
    S(61283, "User Alias"),
    S(61284, "Real Mailbox"),
    S(61285, "Description"),
    S(61286, "Fields user alias and real name can't be empty."),
    S(61345, "Add user alias failure."),
    S(61346, "Delete user alias failure."),
    S(61347, "Modify user alias failure."),
    S(61615, "The User exists."),
    S(61616, "Existing user %1. The operation is invalid."),
    S(61617, "Existing user alias %1. The operation is invalid."),
    S(61618, "Existing group %1. The operation is invalid."),
    S(62777, "Company/Department"),
    S(62780, "E-Mail"),
    // Texts without a number of the old tool.
    S(90700, "User Alias"),
    S(90701, "Select User"),
    S(90702, "Select"),
};
#undef S

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The name with "@" + domain, the name alone without a domain.
QString WithDomain(const QString& name, const QString& domain) {
    return domain.isEmpty() ? name : name + QLatin1Char('@') + domain;
}
} // namespace

void RegisterUserAliasStrings() {
    KitAddStrings(kStrings);
}

// ---- Select User

CSelectMailboxDlg::CSelectMailboxDlg(IViewConnection* connection, QWidget* parent)
    : CKitDialog(parent), m_connection(connection) {
    setWindowTitle(KitString(90701));
}

void CSelectMailboxDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_domains = new CKitDomainBox(1026, this);
    top->addWidget(new QLabel(KitString(61281), this));
    top->addWidget(m_domains, 1);
    layout->addLayout(top);
    m_list = new CKitReportList(2058, this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int id : {61263, 61264, 61265, 62777})
        m_list->AddColumn(KitString(id), 100);
    layout->addWidget(m_list);
    AddOkCancel(layout);
    resize(480, 320);
    if (m_connection) {
        m_primary = m_connection->GetMainDomain();
        m_userType = m_connection->GetUserType();
        m_range = m_connection->GetAdminRange();
    }
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_list->SortByHeaderClick(column, g_selectSort); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { PressOk(); });
    connect(m_domains, &QComboBox::currentIndexChanged, this, [this](int) { FillList(); });
    CAdminClient names, users;
    std::vector<std::string> domainNames;
    const int namesResult = names.ListDomainNames(domainNames);
    const int usersResult = users.ListUsers(m_accounts);
    if (namesResult != CAdminClient::Done || usersResult != CAdminClient::Done) {
        m_accounts.clear();
        return; // an empty dialog, no message
    }
    {
        const QSignalBlocker block(m_domains);
        m_domains->Fill(domainNames, m_primary, m_userType == 1, m_range);
    }
    FillList();
}

void CSelectMailboxDlg::FillList() {
    m_list->ClearRows();
    const bool haveBox = m_domains->count() > 0;
    if (haveBox && m_domains->currentIndex() < 0)
        return;
    const QString selected = m_domains->SelectedDomain();
    const bool primary = m_domains->PrimarySelected();
    for (const UserItem& user : m_accounts) {
        const QString domain = Q(user.domain);
        const bool show = haveBox ? (domain == selected || (primary && domain.isEmpty())) : m_userType == 0;
        if (show)
            m_list->InsertRow({Q(user.name), Q(user.fullname), Q(user.description), Q(user.organizationunit)},
                              kUserImage);
    }
    m_list->SortBy(0, true);
}

bool CSelectMailboxDlg::OnOK() {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.size() != 1 || m_domains->currentIndex() < 0)
        return false;
    const QString name = m_list->Row(rows.front())->text(0);
    const QString domain = m_domains->SelectedDomain();
    value = domain == m_primary ? name : WithDomain(name, domain);
    display = WithDomain(name, domain);
    return true;
}

// ---- User Alias dialog

CUserAliasDlg::CUserAliasDlg(IViewConnection* connection, QWidget* parent)
    : CKitDialog(parent), m_connection(connection) {
    setWindowTitle(KitString(90700));
}

void CUserAliasDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_alias = KitEdit(1039, 64, KitLowerCase | (aliasEditable ? 0u : unsigned(KitReadOnly)), this);
    m_real = KitEdit(1040, 128, KitReadOnly, this);
    auto* select = KitButton(1026, KitString(90702), this);
    auto* realRow = new QHBoxLayout;
    realRow->addWidget(m_real, 1);
    realRow->addWidget(select);
    m_description = KitEdit(1041, 128, KitPlain, this);
    form->addRow(KitTr("User alias:"), m_alias);
    form->addRow(KitTr("Real mailbox:"), realRow);
    form->addRow(KitTr("Description:"), m_description);
    layout->addLayout(form);
    AddOkCancel(layout);
    resize(420, height());
    connect(select, &QPushButton::clicked, this, [this] { OnSelect(); });
    ShowMembers();
}

void CUserAliasDlg::StoreControls() {
    alias = m_alias->text();
    realDisplay = m_real->text();
    description = m_description->text();
}

void CUserAliasDlg::ShowMembers() {
    m_alias->setText(alias.left(m_alias->maxLength()));
    m_real->setText(realDisplay.left(m_real->maxLength()));
    m_description->setText(description.left(m_description->maxLength()));
}

void CUserAliasDlg::OnSelect() {
    StoreControls();
    CSelectMailboxDlg select(m_connection, this);
    if (KitExec(select) == QDialog::Accepted) {
        realDisplay = select.display;
        realValue = select.value;
    }
    ShowMembers();
}

bool CUserAliasDlg::OnOK() {
    StoreControls();
    if (alias.isEmpty() || realDisplay.isEmpty()) {
        KitMessage(this, 61286, QMessageBox::Warning);
        return false;
    }
    const qsizetype at = alias.indexOf(QLatin1Char('@'));
    if (at >= 0)
        alias = alias.left(at);
    return true;
}

// ---- the view

CUserAliasView::CUserAliasView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 1079, parent) {
    auto* top = new QWidget(this);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    m_domainBox = new CKitDomainBox(1078, top);
    row->addWidget(new QLabel(KitString(61281), top));
    row->addWidget(m_domainBox);
    row->addStretch(1);
    AddAboveList(top);
    AddColumn(61283, 100);
    AddColumn(61284, 150);
    AddColumn(61285, 200);
    AddColumn(62780, 150);
    AddButton(1080, KitText::Add, AddRole);
    AddButton(1081, KitText::Modify, ModifyRole);
    AddButton(1082, KitText::Delete, DeleteRole);
    AddButton(1031, KitText::Refresh, RefreshRole);
    DisableSelectionButtons();
    connect(m_domainBox, &QComboBox::currentIndexChanged, this, [this](int) {
        FillList();
        DisableSelectionButtons();
    });
}

void CUserAliasView::ClearCaches() {
    m_domainNames.clear();
    m_aliases.clear();
}

bool CUserAliasView::CanAdd() const {
    // A domain administrator without a domain of his range has nowhere to add an alias.
    return m_userType == 0 || m_domainBox->count() > 0;
}

void CUserAliasView::Load() {
    CAdminClient names, aliases;
    const int namesResult = names.ListDomainNames(m_domainNames);
    const int aliasesResult = aliases.ListUserAliases(m_aliases);
    if (!KitReportListResults(this, namesResult, names, aliasesResult, aliases)) {
        ClearCaches();
        return;
    }
    {
        const QSignalBlocker block(m_domainBox);
        m_domainBox->Fill(m_domainNames, m_mainDomain, IsDomainAdmin(), m_adminRange);
    }
    FillList();
}

QString CUserAliasView::RealDisplay(const std::string& realmailbox) const {
    const QString real = Q(realmailbox);
    return real.contains(QLatin1Char('@')) ? real : WithDomain(real, m_mainDomain);
}

QStringList CUserAliasView::RowCells(const UserAliasItem& alias) const {
    const QString name = Q(alias.aliasname);
    const QString domain = alias.domain.empty() ? m_mainDomain : Q(alias.domain);
    return {name, RealDisplay(alias.realmailbox), Q(alias.description), WithDomain(name, domain)};
}

void CUserAliasView::FillList() {
    List()->ClearRows();
    if (m_domainBox->count() == 0) {
        if (m_userType == 0)
            for (const UserAliasItem& alias : m_aliases)
                List()->InsertRow(RowCells(alias), kAliasImage);
        return;
    }
    if (m_domainBox->currentIndex() < 0)
        return;
    const QString selected = m_domainBox->SelectedDomain();
    const bool primary = m_domainBox->PrimarySelected();
    for (const UserAliasItem& alias : m_aliases) {
        const QString domain = Q(alias.domain);
        if (domain == selected || (primary && domain.isEmpty()))
            List()->InsertRow(RowCells(alias), kAliasImage);
    }
}

int CUserAliasView::FindAlias(const std::string& name, const QString& domain) const {
    for (size_t i = 0; i < m_aliases.size(); ++i) {
        const UserAliasItem& alias = m_aliases[i];
        if (alias.aliasname != name)
            continue;
        const QString stored = Q(alias.domain);
        if (stored == domain || (domain == m_mainDomain && stored.isEmpty()))
            return static_cast<int>(i);
    }
    return -1;
}

void CUserAliasView::OnAdd() {
    if (!CanAdd())
        return;
    CUserAliasDlg dialog(m_connection, this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    UserAliasItem item{dialog.alias.toStdString(), GetSelectedDomain().toStdString(),
                       dialog.realValue.toStdString(), dialog.description.toStdString()};
    int existCode = -1;
    const int result = CAdminClient().AddUserAlias(item, existCode);
    if (result == CAdminClient::Done) {
        m_aliases.push_back(item);
        List()->InsertRow(RowCells(item), kAliasImage);
        return;
    }
    if (result != CAdminClient::NameTaken) {
        Message(61345, QMessageBox::Critical);
        return;
    }
    switch (existCode) {
    case 2:
    case 3:
    case 4:
        Message(KitString(61614 + existCode, dialog.alias), QMessageBox::Critical);
        break;
    default:
        Message(61615, QMessageBox::Critical);
        break;
    }
}

void CUserAliasView::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    QTreeWidgetItem* row = List()->Row(rows.front());
    const std::string name = row->text(0).toStdString();
    const QString domain = GetSelectedDomain();
    const int cached = name.empty() ? -1 : FindAlias(name, domain);
    if (cached < 0)
        return;
    const UserAliasItem old = m_aliases[static_cast<size_t>(cached)];
    CUserAliasDlg dialog(m_connection, this);
    dialog.aliasEditable = false;
    dialog.alias = Q(old.aliasname);
    dialog.realValue = Q(old.realmailbox);
    dialog.realDisplay = RealDisplay(old.realmailbox);
    dialog.description = Q(old.description);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    UserAliasItem item{dialog.alias.toStdString(), domain.toStdString(), dialog.realValue.toStdString(),
                       dialog.description.toStdString()};
    if (CAdminClient().ModifyUserAlias(item) != CAdminClient::Done) {
        Message(61347, QMessageBox::Critical);
    } else {
        m_aliases.erase(m_aliases.begin() + FindAlias(name, domain));
        m_aliases.push_back(item);
        const QStringList cells = RowCells(item);
        for (int c = 0; c < cells.size(); ++c)
            row->setText(c, cells[c]);
    }
    DisableSelectionButtons();
}

void CUserAliasView::OnDelete() {
    const QString domain = GetSelectedDomain();
    RunDeleteLoop([this, domain](int index) {
        const std::string name = List()->Row(index)->text(0).toStdString();
        if (name.empty())
            return DeleteStep::Failed;
        if (CAdminClient().DeleteUserAlias(name, domain.toStdString()) != CAdminClient::Done) {
            Message(61346, QMessageBox::Critical);
            return DeleteStep::Failed;
        }
        const int cached = FindAlias(name, domain);
        if (cached >= 0)
            m_aliases.erase(m_aliases.begin() + cached);
        return DeleteStep::Deleted;
    });
    DisableSelectionButtons();
}
