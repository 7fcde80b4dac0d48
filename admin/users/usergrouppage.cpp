#include "admin/users/usergrouppage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/users/selectgroupdlg.h"

namespace {
KitSortState g_sort;
constexpr int kGroupImage = 27;
} // namespace

bool SameGroup(const GroupSummary& a, const GroupSummary& b, const QString& mainDomain) {
    if (a.name != b.name)
        return false;
    const QString da = QString::fromStdString(a.domain), db = QString::fromStdString(b.domain);
    return da == db || (da.isEmpty() && db == mainDomain) || (db.isEmpty() && da == mainDomain);
}

CAddUserPage2::CAddUserPage2() : CKitPage(KitTr("Group")) {}

bool CAddUserPage2::RemoveGroup(const GroupSummary& group, std::vector<GroupSummary>& list) const {
    for (auto it = list.begin(); it != list.end(); ++it)
        if (SameGroup(*it, group, mainDomain)) {
            list.erase(it);
            return true;
        }
    return false;
}

void CAddUserPage2::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    m_list = new CKitReportList(1048, this);
    m_list->AddColumn(KitString(61267), 80);
    m_list->AddColumn(KitString(61275), 80);
    m_list->AddColumn(KitString(61268), 100);
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    QPushButton* select = KitButton(1056, KitTr("Select"), this);
    m_delete = KitButton(1057, KitString(KitText::Delete), this);
    buttons->addWidget(select);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(select, &QPushButton::clicked, this, [this] { OnSelect(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_list, &QTreeWidget::itemClicked, this,
            [this] { m_delete->setEnabled(!m_list->SelectedRows().isEmpty()); });
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_list->SortByHeaderClick(column, g_sort); });
}

void CAddUserPage2::ShowValues() {
    if (everyoneQueued && userName &&
        userName().compare(QLatin1String("everyone"), Qt::CaseInsensitive) == 0) {
        shown.clear();
        toAdd.clear();
    }
    m_list->ClearRows();
    for (const GroupSummary& group : shown)
        InsertRow(group);
    m_list->SortBy(0, true);
    m_delete->setEnabled(false);
}

void CAddUserPage2::InsertRow(const GroupSummary& group) {
    const QString domain = group.domain.empty() ? mainDomain : QString::fromStdString(group.domain);
    m_list->InsertRow({QString::fromStdString(group.name), domain, QString::fromStdString(group.description)},
                      kGroupImage);
}

void CAddUserPage2::OnSelect() {
    CSelectGroupDlg dialog(connection, shown, this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    for (const GroupSummary& group : dialog.result) {
        InsertRow(group);
        toAdd.push_back(group);
        shown.push_back(group);
    }
}

void CAddUserPage2::OnRemove() {
    const QList<int> rows = m_list->SelectedRows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        GroupSummary group;
        group.name = m_list->Row(*it)->text(0).toStdString();
        const QString domain = m_list->Row(*it)->text(1);
        group.domain = domain == mainDomain ? std::string() : domain.toStdString();
        if (!RemoveGroup(group, toAdd))
            toRemove.push_back(group);
        RemoveGroup(group, shown);
        m_list->DeleteRow(*it);
    }
    m_delete->setEnabled(false);
}
