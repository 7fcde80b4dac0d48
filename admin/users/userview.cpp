#include "admin/users/userview.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include "admin/client/adminclient.h"
#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitstrings.h"
#include "admin/users/userbatchsheet.h"
#include "admin/users/usergrouppage.h"
#include "admin/users/usersheet.h"
#include "admin/users/userstatuspage.h"

namespace {
KitSortState g_sort;
constexpr int kUserImage = 26;

QString Str(const std::string& text) {
    return QString::fromStdString(text);
}

bool IsEveryone(const std::string& name) {
    return QString::fromStdString(name).compare(QLatin1String("everyone"), Qt::CaseInsensitive) == 0;
}

QString StorageCell(uint64_t used, uint64_t limit, const char* unit = "KB") {
    const double usedKb = static_cast<double>(used) / 1024.0;
    if (limit == 0)
        return QString::asprintf("%10.2f KB/", usedKb) + KitString(KitText::Unlimited);
    return QString::asprintf("%10.2f KB/%.0f %s", usedKb, static_cast<double>(limit) / 1024.0, unit);
}

QString CountCell(uint64_t used, uint64_t limit) {
    if (limit == 0)
        return QString::asprintf("%6llu/", static_cast<unsigned long long>(used)) +
               KitString(KitText::Unlimited);
    return QString::asprintf("%6llu/%llu", static_cast<unsigned long long>(used),
                             static_cast<unsigned long long>(limit));
}

QString StatusText(uint64_t status) {
    return KitString(status == 0 ? 61619 : status == 2 ? 61623 : 61622);
}

// Used storage (KB) moved from an old quota to a new one (bytes), never below 0.
uint64_t MovedUsage(uint64_t used, uint64_t oldQuota, uint64_t newQuota) {
    const uint64_t freed = oldQuota / 1024;
    return (used > freed ? used - freed : 0) + newQuota / 1024;
}

uint64_t CountedNet(const UserItem& user) {
    return user.netstorecontrol == 1 ? user.netstorequota : 0;
}

} // namespace

CUserView::CUserView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 1060, parent) {
    auto* top = new QWidget(this);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    m_domainBox = new CKitDomainBox(1051, top);
    row->addWidget(new QLabel(KitString(61281), top));
    row->addWidget(m_domainBox);
    row->addStretch(1);
    AddAboveList(top);
    const std::pair<int, int> columns[] = {
        {61263, 100}, {61264, 120}, {61265, 180}, {62777, 120}, {62778, 100}, {61349, 60}, {62878, 150},
        {62869, 120}, {62879, 150}, {62870, 120}, {62781, 100}, {62871, 100}, {62872, 100}};
    for (const auto& [caption, width] : columns)
        AddColumn(caption, width);
    AddButton(1061, KitText::Add, AddRole);
    AddButton(1062, KitText::Modify, ModifyRole);
    AddButton(1063, KitText::Delete, DeleteRole);
    AddButton(1066, 62894, OtherRole, [this] { OnBulkUpdate(); });
    AddButton(1064, 90600, OtherRole, [this] { OnImport(); });
    AddButton(1065, 90601, OtherRole, [this] { OnExport(); });
    AddButton(1031, KitText::Refresh, RefreshRole);
    DisableRowButtons();
    connect(m_domainBox, &QComboBox::currentIndexChanged, this, [this](int) { FillList(); });
}

void CUserView::Refresh() {
    CKitListView::Refresh();
    DisableRowButtons();
}

void CUserView::DisableRowButtons() {
    DisableSelectionButtons();
    Button(1066)->setEnabled(false);
}

void CUserView::ClearCaches() {
    m_domains.clear();
    m_users.clear();
    m_everyone = false;
    m_domainBox->clear();
}

void CUserView::Load() {
    m_canAdd = true;
    CAdminClient domains, users;
    const int domainsResult = domains.ListDomains(m_domains);
    const int usersResult = users.ListUsers(m_users);
    if (!KitReportListResults(this, domainsResult, domains, usersResult, users)) {
        m_domains.clear();
        m_users.clear();
        return;
    }
    if (!m_domains.empty()) {
        std::vector<std::string> names;
        for (const DomainItem& domain : m_domains)
            names.push_back(domain.domain);
        const QSignalBlocker block(m_domainBox);
        m_domainBox->Fill(names, m_mainDomain, IsDomainAdmin(), m_adminRange);
    }
    FillList();
    if (m_domains.empty() && m_users.empty())
        m_canAdd = false;
}

void CUserView::FillList() {
    List()->setUpdatesEnabled(false);
    List()->ClearRows();
    if (m_domainBox->count() > 0) {
        const QString selected = m_domainBox->SelectedDomain();
        const bool primary = m_domainBox->PrimarySelected();
        for (const UserItem& user : m_users) {
            const QString domain = Str(user.domain);
            if (domain == selected || (primary && domain.isEmpty())) {
                List()->InsertRow(RowCells(user), kUserImage);
                NoteEveryone(user);
            }
        }
    } else if (IsDomainAdmin()) {
        m_canAdd = false;
    } else {
        for (const UserItem& user : m_users) {
            List()->InsertRow(RowCells(user, true), kUserImage);
            NoteEveryone(user);
        }
    }
    List()->setUpdatesEnabled(true);
}

void CUserView::NoteEveryone(const UserItem& user) {
    if (IsEveryone(user.name))
        m_everyone = true;
}

QStringList CUserView::RowCells(const UserItem& user, bool kiloSpelling) const {
    // A time of 0 is "none": an account that never logged in shows no last visit.
    return {Str(user.name),
            Str(user.fullname),
            Str(user.description),
            Str(user.organizationunit),
            Str(user.office),
            StatusText(user.accountstatus),
            StorageCell(user.usedmailquota, user.mailquota),
            CountCell(user.usedmailtotallimit, user.mailtotallimit),
            StorageCell(user.usednetstorequota, user.netstorequota, kiloSpelling ? "kB" : "KB"),
            CountCell(user.usednetstoretotallimit, user.netstoretotallimit),
            UserDateText(user.lastvisittime),
            UserDateText(user.createtime),
            UserDateText(user.expiretime)};
}

void CUserView::UpdateButtons() {
    const int selected = static_cast<int>(List()->SelectedRows().size());
    Button(1062)->setEnabled(selected == 1);
    Button(1063)->setEnabled(selected >= 1);
    Button(1066)->setEnabled(selected >= 1);
    Button(1061)->setEnabled(CanAdd());
}

int CUserView::FindUser(const QString& name) const {
    const std::string wanted = name.toStdString();
    const std::string domain = m_domainBox->SelectedDomain().toStdString();
    const bool primary = m_domainBox->SelectedDomain() == m_mainDomain;
    for (size_t i = 0; i < m_users.size(); ++i)
        if (m_users[i].name == wanted &&
            (m_users[i].domain == domain || (m_users[i].domain.empty() && primary)))
            return static_cast<int>(i);
    return -1;
}

int CUserView::FindDomain() const {
    const QString selected = m_domainBox->SelectedDomain();
    for (size_t i = 0; i < m_domains.size(); ++i)
        if (SameDomain(Str(m_domains[i].domain), selected))
            return static_cast<int>(i);
    return -1;
}

std::string CUserView::DomainElement() const {
    const QString selected = m_domainBox->SelectedDomain();
    return selected == m_mainDomain ? std::string() : selected.toStdString();
}

QString CUserView::MemberAddress(const std::string& name) const {
    const std::string domain = DomainElement();
    return Str(domain.empty() ? name : name + "@" + domain);
}

void CUserView::BookUsage(int domainIndex, uint64_t oldMail, uint64_t oldNet, uint64_t newMail,
                          uint64_t newNet) {
    if (domainIndex < 0)
        return;
    DomainItem& domain = m_domains[static_cast<size_t>(domainIndex)];
    domain.usedmailboxstorage = MovedUsage(domain.usedmailboxstorage, oldMail, newMail);
    domain.usednetstorestorage = MovedUsage(domain.usednetstorestorage, oldNet, newNet);
}

void CUserView::ChangeMemberships(const QString& address, const std::vector<GroupSummary>& leave,
                                  const std::vector<GroupSummary>& join) {
    QStringList failed;
    const auto name = [this](const GroupSummary& group) {
        return Str(group.name) + QLatin1Char('@') + (group.domain.empty() ? m_mainDomain : Str(group.domain));
    };
    CAdminClient client;
    for (const GroupSummary& group : leave)
        if (client.RemoveGroupMember(address.toStdString(), group) != CAdminClient::Done)
            failed << KitString(90607, name(group));
    for (const GroupSummary& group : join)
        if (client.AddGroupMember(address.toStdString(), group) != CAdminClient::Done)
            failed << KitString(90606, name(group));
    if (!failed.isEmpty())
        Message(KitString(90605) + QStringLiteral("\r\n") + failed.join(QStringLiteral("\r\n")),
                QMessageBox::Critical);
}

void CUserView::OnAdd() {
    const int domainIndex = FindDomain();
    const DomainItem domain = domainIndex >= 0 ? m_domains[static_cast<size_t>(domainIndex)] : DomainItem{};
    if (domain.mailboxstorage != 0 &&
        domain.usedmailboxstorage + domain.minmailboxquota / 1024 > domain.mailboxstorage &&
        domain.usedmailboxstorage + domain.maxmailboxquota / 1024 > domain.mailboxstorage) {
        Message(61644, QMessageBox::Critical);
        return;
    }
    if (domain.mailboxtotal != 0 && domain.usedmailboxtotal >= domain.mailboxtotal) {
        Message(61643, QMessageBox::Critical);
        return;
    }
    CUserSheet sheet(true, this);
    GroupSummary everyone;
    everyone.name = "everyone";
    everyone.domain = domain.type == 0 ? domain.domain : std::string();
    sheet.SetAdd(domain, IsDomainAdmin(), m_mainDomain,
                 domain.everyonegroup != 0 && !m_everyone ? &everyone : nullptr);
    sheet.groups->connection = m_connection;
    if (KitExec(sheet) != QDialog::Accepted)
        return;
    UserItem user = sheet.Build(UserItem{});
    user.domain = DomainElement();
    int existCode = -1;
    const int result = CAdminClient().AddUser(user, existCode);
    if (result == CAdminClient::NameTaken) {
        const int text = existCode == 2 ? 61616 : existCode == 3 ? 61617 : existCode == 4 ? 61618 : 0;
        Message(text ? KitString(text, Str(user.name)) : KitString(61615), QMessageBox::Critical);
        return;
    }
    if (result != CAdminClient::Done) {
        Message(61339, QMessageBox::Critical);
        return;
    }
    // The secret stays out of the cache: the list holds the server's placeholder.
    user.password.clear();
    user.pwdanswer.clear();
    List()->InsertRow(RowCells(user), kUserImage);
    m_users.push_back(user);
    NoteEveryone(user);
    if (domainIndex >= 0) {
        ++m_domains[static_cast<size_t>(domainIndex)].usedmailboxtotal;
        BookUsage(domainIndex, 0, 0, user.mailquota, CountedNet(user));
    }
    std::vector<GroupSummary> join = sheet.groups->toAdd;
    // An account named "everyone" is not put into the group of that name.
    if (sheet.groups->everyoneQueued && IsEveryone(user.name))
        std::erase_if(join, [](const GroupSummary& group) { return IsEveryone(group.name); });
    ChangeMemberships(MemberAddress(user.name), {}, join);
}

void CUserView::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    const int row = rows.front();
    const int index = FindUser(List()->Row(row)->text(0));
    if (index < 0)
        return;
    const UserItem before = m_users[static_cast<size_t>(index)];
    const QString address = MemberAddress(before.name);
    std::vector<GroupSummary> memberships;
    CAdminClient().ListUserGroups(before.name, DomainElement(), memberships);
    const std::string usage =
        SendAdminRequest(CAdminRequest(104, 10, 14).Text("userid", address.toStdString()).Bare());

    const int domainIndex = FindDomain();
    const DomainItem domain = domainIndex >= 0 ? m_domains[static_cast<size_t>(domainIndex)] : DomainItem{};
    CUserSheet sheet(false, this);
    sheet.SetModify(before, domain, IsDomainAdmin(), m_mainDomain, memberships, usage, address.toStdString());
    sheet.groups->connection = m_connection;
    if (KitExec(sheet) != QDialog::Accepted)
        return;
    DisableRowButtons();
    UserItem after = sheet.Build(before);
    // The welcome mail goes out when a pending account is let in, not on any other change.
    const bool welcome = before.accountstatus == 2 && after.accountstatus == 0;
    if (CAdminClient().ModifyUserChanges(before, after, welcome, before.mailquota, CountedNet(before)) !=
        CAdminClient::Done) {
        Message(61341, QMessageBox::Critical);
        return;
    }
    after.password = before.password;
    after.pwdanswer = before.pwdanswer;
    const QStringList cells = RowCells(after);
    for (int column = 1; column < cells.size(); ++column)
        List()->Row(row)->setText(column, cells[column]);
    if (IsEveryone(before.name))
        m_everyone = false;
    m_users[static_cast<size_t>(index)] = after;
    NoteEveryone(after);
    BookUsage(domainIndex, before.mailquota, CountedNet(before), after.mailquota, CountedNet(after));
    ChangeMemberships(address, sheet.groups->toRemove, sheet.groups->toAdd);
}

void CUserView::OnDelete() {
    if (List()->SelectedRows().isEmpty())
        return;
    const int domainIndex = FindDomain();
    int deleted = 0, failed = 0;
    const bool confirmed = RunDeleteLoop([&](int row) {
        const int index = FindUser(List()->Row(row)->text(0));
        if (index < 0) {
            ++failed;
            return DeleteStep::Failed;
        }
        const UserItem user = m_users[static_cast<size_t>(index)];
        if (CAdminClient().DeleteUser(user.name, DomainElement(), user.mailquota, CountedNet(user)) !=
            CAdminClient::Done) {
            ++failed;
            return DeleteStep::Failed;
        }
        m_users.erase(m_users.begin() + index);
        if (IsEveryone(user.name))
            m_everyone = false;
        if (domainIndex >= 0) {
            BookUsage(domainIndex, user.mailquota, CountedNet(user), 0, 0);
            uint64_t& total = m_domains[static_cast<size_t>(domainIndex)].usedmailboxtotal;
            if (total > 0)
                --total;
        }
        ++deleted;
        return DeleteStep::Deleted;
    });
    DisableRowButtons();
    if (confirmed && failed > 0)
        Message(KitString(61340) + QStringLiteral("\r\n") + KitString(61592) + QString::number(deleted) +
                    QStringLiteral("\r\n") + KitString(61593) + QString::number(failed),
                QMessageBox::Critical);
}

void CUserView::OnBulkUpdate() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.isEmpty())
        return;
    const int domainIndex = FindDomain();
    DomainItem domain = domainIndex >= 0 ? m_domains[static_cast<size_t>(domainIndex)] : DomainItem{};
    CBatchUserSheet sheet(this);
    sheet.SetDomain(domain, IsDomainAdmin());
    if (KitExec(sheet) != QDialog::Accepted)
        return;
    QStringList names;
    for (int row : rows)
        names << List()->Row(row)->text(0);
    int updated = 0, failed = 0;
    for (const QString& name : names) {
        const int index = FindUser(name);
        if (index < 0) {
            ++failed;
            continue;
        }
        const UserItem before = m_users[static_cast<size_t>(index)];
        const UserItem after = sheet.Apply(before);
        const uint64_t oldNet = CountedNet(before), newNet = CountedNet(after);
        // The domain's storage: the first account that would exceed it ends the run.
        if (sheet.NetQuotaUpdated() && after.netstorecontrol == 1 &&
            !(before.netstorecontrol == 1 && oldNet == after.netstorequota) && domain.netstorestorage != 0 &&
            domain.usednetstorestorage + newNet / 1024 > domain.netstorestorage + oldNet / 1024) {
            Message(62883, QMessageBox::Critical);
            break;
        }
        if (after.mailquota != before.mailquota && domain.mailboxstorage != 0 &&
            domain.usedmailboxstorage + after.mailquota / 1024 >
                domain.mailboxstorage + before.mailquota / 1024) {
            Message(61644, QMessageBox::Critical);
            break;
        }
        // Only what the sheet changed is sent; a pending account is welcomed only when let in.
        const bool welcome = before.accountstatus == 2 && after.accountstatus == 0;
        if (CAdminClient().ModifyUserChanges(before, after, welcome, before.mailquota, oldNet) !=
            CAdminClient::Done) {
            ++failed;
            continue;
        }
        m_users.erase(m_users.begin() + index);
        m_users.push_back(after);
        if (sheet.MailQuotaUpdated())
            domain.usedmailboxstorage =
                MovedUsage(domain.usedmailboxstorage, before.mailquota, after.mailquota);
        if (sheet.NetQuotaUpdated())
            domain.usednetstorestorage = MovedUsage(domain.usednetstorestorage, oldNet, newNet);
        ++updated;
    }
    if (domainIndex >= 0 && (sheet.MailQuotaUpdated() || sheet.NetQuotaUpdated()))
        m_domains[static_cast<size_t>(domainIndex)] = domain;
    m_everyone = false;
    FillList();
    if (failed > 0)
        Message(KitString(62895) + QStringLiteral("\r\n") + KitString(62896) + QString::number(updated) +
                    QStringLiteral("\r\n") + KitString(62897) + QString::number(failed),
                QMessageBox::Critical);
    DisableRowButtons();
}

void CUserView::OnImport() {
    QMenu menu(this);
    menu.addAction(KitString(90602), this, [this] { OnImportFile(); });
    menu.addAction(KitString(90603), this, [this] { OnImportWindows(); });
    QPushButton* button = Button(1064);
    menu.exec(button->mapToGlobal(QPoint(0, button->height())));
}

// The import wizards and the export dialog are wired in at the merge.
void CUserView::OnImportFile() {}

void CUserView::OnImportWindows() {}

void CUserView::OnExport() {}
