#include "admin/domains/domainmanageview.h"

#include "admin/client/adminclient.h"
#include "admin/domains/domainsheet.h"
#include "admin/kit/kitstrings.h"

namespace {
KitSortState g_sort;
constexpr int kDomainImage = 23;
} // namespace

CDomainManageView::CDomainManageView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 1028, parent) {
    AddColumn(61250, 150);
    AddColumn(61251, 75);
    AddColumn(61252, 150);
    AddColumn(61253, 150);
    AddColumn(61254, 120);
    AddColumn(61350, 120);
    AddColumn(62880, 120);
    AddButton(1019, KitText::Add, AddRole);
    AddButton(1021, KitText::Modify, ModifyRole);
    AddButton(1018, KitText::Delete, DeleteRole);
    AddButton(1020, 90100, OtherRole, [this] { OnRecalculation(); });
    AddButton(1031, KitText::Refresh, RefreshRole);
    DisableSelectionButtons();
}

QString CDomainManageView::FormatKilobytes(uint64_t kilobytes, bool total) {
    if (kilobytes == 0)
        return total ? KitString(KitText::Unlimited) : QStringLiteral("0 KB");
    if (kilobytes >= 1048576)
        return QString::asprintf("%.2f GB", static_cast<double>(kilobytes) / 1048576.0);
    if (kilobytes < 1024)
        return QStringLiteral("%1 KB").arg(kilobytes);
    return QString::asprintf("%.2f MB", static_cast<double>(kilobytes) / 1024.0);
}

QStringList CDomainManageView::RowCells(const DomainItem& item, bool primary) {
    const QString name = QString::fromStdString(item.domain);
    return {
        primary ? QStringLiteral("*") + name : name,
        KitString(item.type != 0 ? 61255 : 61256),
        QString::fromStdString(item.description),
        QString::fromStdString(item.ntauthdomain),
        QStringLiteral("%1/%2")
            .arg(item.usedmailboxtotal)
            .arg(item.mailboxtotal == 0 ? KitString(KitText::Unlimited) : QString::number(item.mailboxtotal)),
        FormatKilobytes(item.usedmailboxstorage, false) + QStringLiteral("/") +
            FormatKilobytes(item.mailboxstorage, true),
        FormatKilobytes(item.usednetstorestorage, false) + QStringLiteral("/") +
            FormatKilobytes(item.netstorestorage, true)};
}

void CDomainManageView::Load() {
    CAdminClient client;
    const int result = client.ListDomains(m_domains);
    if (!KitReportListResult(this, result, client)) {
        m_domains.clear();
        return;
    }
    for (const DomainItem& item : m_domains) {
        const QString name = QString::fromStdString(item.domain);
        if (!MaySee(name))
            continue;
        const bool primary = item.type != 0;
        if (primary && !SameDomain(name, m_mainDomain))
            SetMainDomain(name);
        List()->InsertRow(RowCells(item, primary), kDomainImage);
    }
}

void CDomainManageView::OnAdd() {
    if (IsDomainAdmin()) {
        Message(KitText::NoRights, QMessageBox::Critical);
        return;
    }
    const bool primary = m_mainDomain.isEmpty();
    CDomainSheet sheet(this);
    sheet.SetAddMode(primary);
    sheet.SetDomainCache(&m_domains);
    if (KitExec(sheet) != QDialog::Accepted)
        return;
    DomainItem fresh;
    DomainItem item = sheet.BuildItem(fresh);
    item.usedmailboxstorage = item.usedmailboxtotal = item.usednetstorestorage = 0;
    if (CAdminClient().AddDomain(item) != 0) {
        Message(61335, QMessageBox::Critical);
        return;
    }
    if (primary)
        SetMainDomain(QString::fromStdString(item.domain));
    List()->InsertRow(RowCells(item, item.type != 0), kDomainImage);
    m_domains.push_back(item);
}

void CDomainManageView::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    QTreeWidgetItem* row = List()->Row(rows.front());
    QString name = row->text(0);
    if (name.startsWith(QLatin1Char('*')))
        name.remove(0, 1);
    const bool primary = !m_mainDomain.isEmpty() && SameDomain(name, m_mainDomain);
    auto cached = std::find_if(m_domains.begin(), m_domains.end(), [&](const DomainItem& item) {
        return SameDomain(QString::fromStdString(item.domain), name);
    });
    if (cached == m_domains.end())
        return;
    const DomainItem before = *cached;
    CDomainSheet sheet(this);
    sheet.SetModifyMode(before, primary, m_userType);
    sheet.SetDomainCache(&m_domains);
    if (KitExec(sheet) != QDialog::Accepted)
        return;
    DomainItem item = sheet.BuildItem(before);
    const QString newName = QString::fromStdString(item.domain);
    // A change of the primary domain's name (letter case counts: it is what the server keeps).
    const bool rename = primary && newName != m_mainDomain;
    if (CAdminClient().ModifyDomain(item, rename, before.everyonegroup != 0) != 0) {
        Message(61336, QMessageBox::Critical);
        return;
    }
    const QStringList cells = RowCells(item, primary);
    if (rename) {
        SetMainDomain(newName);
        row->setText(0, QStringLiteral("*") + newName);
    }
    for (int column = 2; column <= 6; ++column)
        row->setText(column, cells[column]);
    m_domains.erase(std::find_if(m_domains.begin(), m_domains.end(), [&](const DomainItem& d) {
        return SameDomain(QString::fromStdString(d.domain), name);
    }));
    m_domains.push_back(item);
}

void CDomainManageView::OnDelete() {
    if (IsDomainAdmin()) {
        Message(KitText::NoRights, QMessageBox::Critical);
        return;
    }
    RunDeleteLoop([this](int index) {
        QString name = List()->Row(index)->text(0);
        if (name.startsWith(QLatin1Char('*')))
            name.remove(0, 1);
        if (!m_mainDomain.isEmpty() && SameDomain(name, m_mainDomain)) {
            Message(61258, QMessageBox::Warning);
            return DeleteStep::Stop;
        }
        const int result = CAdminClient().DeleteDomain(name.toStdString());
        if (result == 0) {
            std::erase_if(m_domains, [&](const DomainItem& d) {
                return SameDomain(QString::fromStdString(d.domain), name);
            });
            return DeleteStep::Deleted;
        }
        Message(result == CAdminClient::DomainNotEmpty ? 61331 : 61332, QMessageBox::Critical);
        return DeleteStep::Failed;
    });
}

void CDomainManageView::OnRecalculation() {
    const int result = CAdminClient().RecalculateDomainStorage();
    // Mended: a refused or unanswered recount is reported.
    if (result == CAdminClient::NoReply)
        Message(KitText::NoResponse, QMessageBox::Critical);
    else if (result != 0)
        Message(90101, QMessageBox::Critical);
    Refresh();
}
