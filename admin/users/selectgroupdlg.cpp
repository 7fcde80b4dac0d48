#include "admin/users/selectgroupdlg.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "admin/client/adminclient.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/users/usergrouppage.h"

namespace {
KitSortState g_sort;
constexpr int kGroupImage = 27;
} // namespace

CSelectGroupDlg::CSelectGroupDlg(IViewConnection* connection, std::vector<GroupSummary> exclude,
                                 QWidget* parent)
    : CKitDialog(parent), m_connection(connection), m_exclude(std::move(exclude)) {
    setWindowTitle(KitTr("Select Group"));
}

void CSelectGroupDlg::OnInitDialog() {
    int userType = 0;
    QStringList range;
    if (m_connection) {
        m_mainDomain = m_connection->GetMainDomain();
        userType = m_connection->GetUserType();
        range = m_connection->GetAdminRange();
    }
    auto* layout = new QVBoxLayout(this);
    m_list = new CKitReportList(1092, this);
    m_list->AddColumn(KitString(61267), 75);
    m_list->AddColumn(KitString(61275), 100);
    m_list->AddColumn(KitString(61268), 150);
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_list->SortByHeaderClick(column, g_sort); });
    layout->addWidget(m_list);
    AddOkCancel(layout);
    resize(380, 300);

    // A failed list opens an empty dialog without a message.
    if (CAdminClient().ListGroups(m_loaded) != CAdminClient::Done) {
        m_loaded.clear();
        return;
    }
    std::erase_if(m_loaded, [this](const GroupSummary& group) {
        return std::any_of(m_exclude.begin(), m_exclude.end(),
                           [&](const GroupSummary& other) { return SameGroup(group, other, m_mainDomain); });
    });
    for (const GroupSummary& group : m_loaded) {
        const QString domain = group.domain.empty() ? m_mainDomain : QString::fromStdString(group.domain);
        if (userType == 1 && !InRange(range, domain))
            continue;
        m_list->InsertRow(
            {QString::fromStdString(group.name), domain, QString::fromStdString(group.description)},
            kGroupImage);
    }
    m_list->SortBy(0, true);
}

bool CSelectGroupDlg::OnOK() {
    for (int row : m_list->SelectedRows()) {
        GroupSummary wanted;
        wanted.name = m_list->Row(row)->text(0).left(139).toStdString();
        wanted.domain = m_list->Row(row)->text(1).left(139).toStdString();
        for (const GroupSummary& group : m_loaded)
            if (SameGroup(group, wanted, m_mainDomain)) {
                result.push_back(group);
                break;
            }
    }
    return true;
}
