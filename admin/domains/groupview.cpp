#include "admin/domains/groupview.h"

#include <QHBoxLayout>
#include <QLabel>

#include "admin/client/adminclient.h"
#include "admin/domains/groupsheet.h"
#include "admin/kit/kitstrings.h"

namespace {
KitSortState g_sort;
constexpr int kGroupImage = 27;
} // namespace

CGroupView::CGroupView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 1064, parent) {
    auto* top = new QWidget(this);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    m_domainBox = new CKitDomainBox(1048, top);
    row->addWidget(new QLabel(KitString(61281), top));
    row->addWidget(m_domainBox);
    AddAboveList(top);
    AddColumn(61267, 100);
    AddColumn(61268, 250);
    AddColumn(62779, 150);
    AddButton(1065, KitText::Add, AddRole);
    AddButton(1066, KitText::Modify, ModifyRole);
    AddButton(1067, KitText::Delete, DeleteRole);
    AddButton(1031, KitText::Refresh, RefreshRole);
    DisableSelectionButtons();
    connect(m_domainBox, &QComboBox::currentIndexChanged, this, [this](int) {
        FillList();
        DisableSelectionButtons();
    });
}

void CGroupView::ClearCaches() {
    m_domainNames.clear();
    m_groups.clear();
}

bool CGroupView::CanAdd() const {
    // A domain administrator without a domain of his range has nowhere to add a group.
    return m_userType == 0 || m_domainBox->count() > 0;
}

void CGroupView::Load() {
    CAdminClient names, groups;
    const int namesResult = names.ListDomainNames(m_domainNames);
    const int groupsResult = groups.ListGroupDetails(m_groups);
    if (!KitReportListResults(this, namesResult, names, groupsResult, groups)) {
        ClearCaches();
        return;
    }
    m_domainBox->Fill(m_domainNames, m_mainDomain, IsDomainAdmin(), m_adminRange);
    FillList();
}

QStringList CGroupView::RowCells(const GroupItem& group) const {
    const QString name = QString::fromStdString(group.name);
    QString address = name;
    if (!group.domain.empty())
        address += QLatin1Char('@') + QString::fromStdString(group.domain);
    else if (!m_mainDomain.isEmpty())
        address += QLatin1Char('@') + m_mainDomain;
    return {name, QString::fromStdString(group.description), address};
}

void CGroupView::FillList() {
    List()->ClearRows();
    if (m_domainBox->count() == 0) {
        if (m_userType == 0)
            for (const GroupItem& group : m_groups)
                List()->InsertRow(RowCells(group), kGroupImage);
        return;
    }
    if (m_domainBox->currentIndex() < 0)
        return;
    const QString selected = m_domainBox->SelectedDomain();
    const bool primary = m_domainBox->PrimarySelected();
    for (const GroupItem& group : m_groups) {
        const QString domain = QString::fromStdString(group.domain);
        if (SameDomain(domain, selected) || (primary && domain.isEmpty()))
            List()->InsertRow(RowCells(group), kGroupImage);
    }
}

int CGroupView::FindGroup(const QString& name) const {
    const QString selected = m_domainBox->SelectedDomain();
    const std::string wanted = name.toStdString();
    for (size_t i = 0; i < m_groups.size(); ++i) {
        const GroupItem& group = m_groups[i];
        if (group.name != wanted)
            continue;
        const QString domain = QString::fromStdString(group.domain);
        if (SameDomain(domain, selected) || (domain.isEmpty() && SameDomain(selected, m_mainDomain)))
            return static_cast<int>(i);
    }
    return -1;
}

void CGroupView::OnAdd() {
    CGroupSheet sheet(KitString(61279), m_connection, this);
    sheet.SetMode(CKitSheet::Wizard);
    if (KitExec(sheet) != QDialog::Accepted)
        return;
    const GroupItem group = sheet.BuildGroup(m_domainBox->SelectedDomain().toStdString());
    int existCode = -1;
    const int result = CAdminClient().AddGroup(group, existCode);
    if (result == CAdminClient::Done) {
        m_groups.push_back(group);
        List()->InsertRow(RowCells(group), kGroupImage);
        return;
    }
    if (result != CAdminClient::NameTaken) {
        Message(61342, QMessageBox::Critical);
        return;
    }
    const QString name = QString::fromStdString(group.name);
    switch (existCode) {
    case 2:
        Message(KitString(61616, name), QMessageBox::Critical);
        break;
    case 3:
        Message(KitString(61617, name), QMessageBox::Critical);
        break;
    case 4:
        Message(KitString(61618, name), QMessageBox::Critical);
        break;
    default:
        Message(61615, QMessageBox::Critical);
        break;
    }
}

void CGroupView::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    QTreeWidgetItem* row = List()->Row(rows.front());
    const int cached = FindGroup(row->text(0));
    if (cached < 0)
        return;
    // Without the accounts every stored address still becomes an entry of its own.
    std::vector<UserItem> accounts;
    if (CAdminClient().ListUsers(accounts) != CAdminClient::Done)
        accounts.clear();
    CGroupSheet sheet(KitString(61280), m_connection, this);
    sheet.SetMode(CKitSheet::Tabbed);
    sheet.SetGroup(m_groups[static_cast<size_t>(cached)], accounts);
    if (KitExec(sheet) != QDialog::Accepted)
        return;
    const GroupItem group = sheet.BuildGroup(m_domainBox->SelectedDomain().toStdString());
    if (CAdminClient().ModifyGroup(group) != CAdminClient::Done) {
        Message(61344, QMessageBox::Critical);
    } else {
        m_groups.erase(m_groups.begin() + cached);
        m_groups.push_back(group);
        const QStringList cells = RowCells(group);
        row->setText(1, cells[1]);
        row->setText(2, cells[2]);
    }
    DisableSelectionButtons();
}

void CGroupView::OnDelete() {
    const std::string domain = m_domainBox->SelectedDomain().toStdString();
    RunDeleteLoop([this, &domain](int index) {
        const QString name = List()->Row(index)->text(0);
        if (CAdminClient().DeleteGroup(name.toStdString(), domain) != CAdminClient::Done) {
            Message(61343, QMessageBox::Critical);
            return DeleteStep::Failed;
        }
        if (const int cached = FindGroup(name); cached >= 0)
            m_groups.erase(m_groups.begin() + cached);
        return DeleteStep::Deleted;
    });
}
