#include "admin/users/ntimport.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/client/adminclient.h"
#include "admin/frame/passwordfield.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/users/userimportexport.h"

namespace {
constexpr int kUserImage = 26;

CKitReportList* AccountList(int id, QWidget* parent) {
    auto* list = new CKitReportList(id, parent);
    list->AddColumn(KitString(61263), 90);
    list->AddColumn(KitString(61264), 110);
    return list;
}
} // namespace

CNtUserPage::CNtUserPage(CNtUserImportSheet* sheet)
    : CKitPage(KitTr("Import user from windows")), m_sheet(sheet) {}

void CNtUserPage::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_server = KitEdit(1558, 65, KitPlain, this);
    auto* list = KitButton(1077, KitTr("List user"), this);
    top->addWidget(new QLabel(KitTr("NT server name/IP:"), this));
    top->addWidget(m_server, 1);
    top->addWidget(list);
    layout->addLayout(top);
    auto* lists = new QGridLayout;
    m_listed = AccountList(1554, this);
    m_chosen = AccountList(1555, this);
    auto* add = KitButton(2069, KitTr("Add ->"), this);
    auto* del = KitButton(2070, KitTr("<- Del"), this);
    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(add);
    middle->addWidget(del);
    middle->addStretch(1);
    lists->addWidget(new QLabel(KitTr("Windows user list"), this), 0, 0);
    lists->addWidget(new QLabel(KitTr("Import user list"), this), 0, 2);
    lists->addWidget(m_listed, 1, 0);
    lists->addLayout(middle, 1, 1);
    lists->addWidget(m_chosen, 1, 2);
    layout->addLayout(lists, 1);
    auto* bottom = new QGridLayout;
    m_domain = KitCombo(1028, {}, this);
    bottom->addWidget(new QLabel(KitTr("Domain of import user:"), this), 0, 0);
    bottom->addWidget(m_domain, 0, 1, 1, 3);
    m_random = KitRadio(1284, KitTr("Random"), this);
    m_nt = KitRadio(1071, KitTr("NT authenticate"), this);
    m_fix = KitRadio(1072, KitTr("Fix"), this);
    auto* group = new QButtonGroup(this);
    for (QRadioButton* radio : {m_random, m_nt, m_fix})
        group->addButton(radio);
    m_random->setChecked(true);
    m_fixed = KitEdit(1285, 0, KitPassword, this); // a longer password is refused on Next, never cut
    bottom->addWidget(new QLabel(KitTr("Password for import user:"), this), 1, 0);
    bottom->addWidget(m_random, 1, 1);
    bottom->addWidget(m_nt, 1, 2);
    bottom->addWidget(m_fix, 1, 3);
    bottom->addWidget(m_fixed, 2, 3);
    layout->addLayout(bottom);
    FillImportDomains(m_domain, m_sheet->importer.Domains());
    connect(list, &QPushButton::clicked, this, [this] { OnListUser(); });
    connect(add, &QPushButton::clicked, this, [this] { OnAddUser(); });
    connect(del, &QPushButton::clicked, this, [this] { OnDelUser(); });
}

void CNtUserPage::OnListUser() {
    const QString server = m_server->text();
    if (server.isEmpty()) {
        KitMessage(this, 62935, QMessageBox::Warning);
        return;
    }
    m_listed->ClearRows();
    m_chosen->ClearRows();
    m_sheet->listed.clear();
    m_sheet->names.clear();
    if (CAdminClient().ListNtUsers(server.toStdString(), m_sheet->listed) != CAdminClient::Done) {
        m_sheet->listed.clear();
        return;
    }
    for (const UserItem& user : m_sheet->listed)
        m_listed->InsertRow({QString::fromStdString(user.name), QString::fromStdString(user.fullname)},
                            kUserImage);
}

void CNtUserPage::OnAddUser() {
    for (int row : m_listed->SelectedRows()) {
        const QString name = m_listed->Row(row)->text(0);
        if (m_sheet->names.contains(name, Qt::CaseInsensitive))
            continue;
        m_sheet->names << name;
        m_chosen->InsertRow({name, m_listed->Row(row)->text(1)}, kUserImage);
    }
}

void CNtUserPage::OnDelUser() {
    const QList<int> rows = m_chosen->SelectedRows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const QString name = m_chosen->Row(*it)->text(0);
        m_chosen->DeleteRow(*it);
        m_sheet->names.removeIf([&](const QString& n) { return n.compare(name, Qt::CaseInsensitive) == 0; });
    }
}

bool CNtUserPage::OnWizardNext() {
    if (m_sheet->names.isEmpty())
        return false;
    if (m_fix->isChecked() && m_fixed->text().isEmpty()) {
        KitMessage(this, 62703, QMessageBox::Warning);
        return false;
    }
    if (m_fix->isChecked() && !AdminPasswordFits(this, m_fixed->text()))
        return false;
    m_sheet->domain = m_domain->currentText();
    if (m_sheet->domain.startsWith(QLatin1Char('*')))
        m_sheet->domain.remove(0, 1);
    m_sheet->rule = m_fix->isChecked() ? 2 : m_nt->isChecked() ? 1 : 0;
    m_sheet->fixedPassword = m_fixed->text();
    return true;
}

CNtUserImportSheet::CNtUserImportSheet(std::vector<DomainItem> domains, QString primary, QWidget* parent)
    : CKitSheet(KitString(61688), parent), importer(std::move(domains), std::move(primary)) {
    m_first = new CNtUserPage(this);
    m_result = new CUserImportResultPage;
    m_result->run = [this](CUserImportResultPage& page) { RunImport(page); };
    AddPage(m_first);
    AddPage(m_result);
    SetMode(Wizard);
}

void CNtUserImportSheet::RunImport(CUserImportResultPage& page) {
    for (const QString& name : names) {
        auto account = std::find_if(listed.begin(), listed.end(), [&](const UserItem& u) {
            return QString::fromStdString(u.name).compare(name, Qt::CaseInsensitive) == 0;
        });
        if (account == listed.end())
            continue;
        UserItem user;
        // Account names are kept in lower case, as the file import makes them.
        user.name = QString::fromStdString(account->name).toLower().toStdString();
        user.fullname = account->fullname;
        user.description = account->description;
        user.authtype = rule == 1 ? 1 : 0;
        QString generated;
        const int result = importer.Import(
            user, domain, rule == 2 ? CUserImporter::FixPassword : CUserImporter::RandomPassword,
            fixedPassword, generated);
        page.AddRow(QString::fromStdString(user.name) + QLatin1Char('@') + domain, result, generated);
    }
}

bool RunNtUserImport(QWidget* parent, const std::vector<DomainItem>& domains, const QString& primaryDomain) {
    // The server names its own account database whatever server is asked: with no account
    // there, an empty wizard would only mislead.
    std::vector<UserItem> accounts;
    if (CAdminClient().ListNtUsers("localhost", accounts) != CAdminClient::Done || accounts.empty()) {
        KitMessage(parent, 90721, QMessageBox::Information);
        return false;
    }
    CNtUserImportSheet sheet(domains, primaryDomain, parent);
    return KitExec(sheet) == QDialog::Accepted;
}
