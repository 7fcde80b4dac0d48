#include "admin/domains/domaliasview.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "admin/client/adminclient.h"
#include "admin/client/inputcheck.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"

namespace {
KitSortState g_sort;
constexpr int kAliasImage = 24;
} // namespace

CDomainAliasDlg::CDomainAliasDlg(IViewConnection* connection, std::vector<std::string> domains,
                                 QWidget* parent)
    : CKitDialog(parent), m_connection(connection), m_domains(std::move(domains)) {
    setWindowTitle(KitString(90102));
}

void CDomainAliasDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_alias = KitEdit(1039, 64, KitLowerCase, this);
    m_real = KitCombo(1050, {}, this);
    form->addRow(KitTr("Domain alias:"), m_alias);
    form->addRow(KitTr("Real domain:"), m_real);
    layout->addLayout(form);
    AddOkCancel(layout);
    const int userType = m_connection ? m_connection->GetUserType() : 0;
    const QStringList range = m_connection ? m_connection->GetAdminRange() : QStringList();
    const QString primary = m_connection ? m_connection->GetMainDomain() : QString();
    QStringList entries;
    for (const std::string& domain : m_domains) {
        const QString name = QString::fromStdString(domain);
        if (userType == 1 && !InRange(range, name))
            continue;
        entries << (!primary.isEmpty() && SameDomain(name, primary) ? QStringLiteral("*") + name : name);
    }
    entries.sort(Qt::CaseInsensitive); // a sorted drop-down list
    m_real->addItems(entries);
    m_real->setCurrentIndex(-1);
    connect(m_real, &QComboBox::currentIndexChanged, this,
            [this](int) { realDomain = m_real->currentText().remove(QLatin1Char('*')); });
}

bool CDomainAliasDlg::OnOK() {
    alias = m_alias->text();
    if (!realDomain.isEmpty() && !alias.isEmpty()) {
        if (!CInputCheck::IsDomainName(alias.toStdString(), true)) {
            KitMessage(this, 61329, QMessageBox::Warning);
            return false;
        }
        return true;
    }
    KitMessage(this, 61328, QMessageBox::Warning);
    return false;
}

CDomAliasView::CDomAliasView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 1041, parent) {
    AddColumn(61261, 150);
    AddColumn(61262, 150);
    AddButton(1042, KitText::Add, AddRole);
    AddButton(1044, KitText::Delete, DeleteRole);
    AddButton(1031, KitText::Refresh, RefreshRole);
    m_doubleClickModifies = false;
    m_enterModifies = false;
    DisableSelectionButtons();
}

void CDomAliasView::Load() {
    CAdminClient client;
    std::vector<DomainAliasItem> aliases;
    if (!KitReportListResult(this, client.ListDomainAliases(aliases), client))
        return;
    for (const DomainAliasItem& item : aliases) {
        const QString real = QString::fromStdString(item.realdomain);
        if (!MaySee(real))
            continue;
        List()->InsertRow({QString::fromStdString(item.aliasdomain), real}, kAliasImage);
    }
}

void CDomAliasView::OnAdd() {
    if (IsDomainAdmin()) {
        Message(KitText::NoRights, QMessageBox::Critical);
        return;
    }
    std::vector<std::string> names;
    const int listed = CAdminClient().ListDomainNames(names);
    if (listed == 0 && names.empty())
        return;
    if (listed != 0)
        names.clear();
    CDomainAliasDlg dialog(m_connection, names, this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    DomainAliasItem item{dialog.alias.toStdString(), dialog.realDomain.toStdString()};
    if (CAdminClient().AddDomainAlias(item) != 0) {
        Message(61337, QMessageBox::Critical);
        return;
    }
    List()->InsertRow({dialog.alias, dialog.realDomain}, kAliasImage);
}

void CDomAliasView::OnDelete() {
    if (IsDomainAdmin()) {
        Message(KitText::NoRights, QMessageBox::Critical);
        return;
    }
    RunDeleteLoop([this](int index) {
        const QString alias = List()->Row(index)->text(0);
        if (CAdminClient().DeleteDomainAlias(alias.toStdString()) == 0)
            return DeleteStep::Deleted;
        Message(61338, QMessageBox::Critical);
        return DeleteStep::Failed;
    });
}
