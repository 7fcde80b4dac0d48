#include "admin/domains/selectuserdlg.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "admin/client/adminclient.h"
#include "admin/kit/kitstrings.h"

namespace {
KitSortState g_sort;
constexpr int kUserImage = 26;
} // namespace

CGroupSelectUserDlg::CGroupSelectUserDlg(IViewConnection* connection, QWidget* parent)
    : CKitDialog(parent), m_connection(connection) {
    setWindowTitle(KitString(90300));
}

void CGroupSelectUserDlg::OnInitDialog() {
    int userType = 0;
    QStringList range;
    if (m_connection) {
        m_primary = m_connection->GetMainDomain();
        userType = m_connection->GetUserType();
        range = m_connection->GetAdminRange();
    }
    auto* layout = new QVBoxLayout(this);
    m_list = new CKitReportList(1077, this);
    m_list->AddColumn(KitString(61263), 75);
    m_list->AddColumn(KitString(61281), 100);
    m_list->AddColumn(KitString(61264), 100);
    m_list->AddColumn(KitString(62777), 100);
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_list->SortByHeaderClick(column, g_sort); });
    layout->addWidget(m_list, 1);
    AddOkCancel(layout);
    resize(450, 340);

    std::vector<UserItem> accounts;
    if (CAdminClient().ListUsers(accounts) != 0)
        accounts.clear(); // no message: the list stays empty
    const std::string primary = m_primary.toStdString();
    for (UserItem& account : accounts) {
        if (FindEntry(chosen, account.name, account.domain, primary) >= 0)
            continue;
        if (account.domain.empty())
            account.domain = primary;
        const QString domain = QString::fromStdString(account.domain);
        if (userType == 1 && !InRange(range, domain))
            continue;
        m_list->InsertRow({QString::fromStdString(account.name), domain,
                           QString::fromStdString(account.fullname),
                           QString::fromStdString(account.organizationunit)},
                          kUserImage);
        m_accounts.push_back(std::move(account));
    }
    m_list->SortBy(0, true);
}

bool CGroupSelectUserDlg::OnOK() {
    result.clear();
    const std::string primary = m_primary.toStdString();
    for (int row : m_list->SelectedRows()) {
        const std::string name = m_list->Row(row)->text(0).toStdString();
        const std::string domain = m_list->Row(row)->text(1).toStdString();
        for (const UserItem& account : m_accounts) {
            if (SameAddress(account.name, account.domain, name, domain, primary)) {
                result.push_back(account);
                break;
            }
        }
    }
    return true;
}
