#include "admin/users/userimport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/client/adminclient.h"
#include "admin/client/inputcheck.h"
#include "admin/frame/passwordfield.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/users/userimportexport.h"
#include "common/digests.h"

namespace {

// The account fields of the map: caption and the characters taken.
constexpr struct {
    int captionId;
    int width;
} kUserFields[] = {{61685, 64},  {61675, 64},  {61676, 128}, {61677, 32},  {61678, 32},
                   {61679, 256}, {61680, 128}, {61681, 128}, {61682, 128}, {61683, 32}};

QStringList UserCaptions() {
    QStringList captions;
    for (const auto& field : kUserFields)
        captions << KitString(field.captionId);
    return captions;
}

std::string Cut(const QString& value, int width) {
    return value.left(width).toStdString();
}

// Letters A to Z in lower case, nothing else changed.
QString LowerAscii(QString text) {
    for (QChar& c : text)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return text;
}

} // namespace

QString GenerateImportPassword() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString password;
    for (int i = 0; i < 16; ++i)
        password += QLatin1Char(alphabet[RandomNumber(sizeof alphabet - 1)]);
    return password;
}

// ---- the per-account procedure

CUserImporter::CUserImporter(std::vector<DomainItem> domains, QString primary)
    : m_domains(std::move(domains)), m_primary(std::move(primary)) {}

int CUserImporter::Import(UserItem user, const QString& domain, PasswordRule rule, const QString& fixed,
                          QString& generated) {
    generated.clear();
    if (user.name.empty() || domain.isEmpty() || !CInputCheck::IsLocalPart(user.name) ||
        !CInputCheck::IsDomainName(domain.toStdString(), true))
        return 62698;
    auto found = std::find_if(m_domains.begin(), m_domains.end(), [&](const DomainItem& d) {
        return QString::fromStdString(d.domain).compare(domain, Qt::CaseInsensitive) == 0;
    });
    if (found == m_domains.end())
        return 62697;
    DomainItem& d = *found;
    if (d.mailboxstorage != 0 && d.usedmailboxstorage + d.maxmailboxquota / 1024 > d.mailboxstorage)
        return 62702;
    if (d.mailboxtotal != 0 && d.usedmailboxtotal >= d.mailboxtotal)
        return 62701;
    const bool primary = domain.compare(m_primary, Qt::CaseInsensitive) == 0;
    user.domain = primary ? std::string() : domain.toStdString();
    user.pwdencrypt = d.pwdencrypt;
    user.sendcontrol = d.sendcontrol;
    user.recvcontrol = d.recvcontrol;
    user.allowalldomain = d.allowalldomain;
    user.extdomainlist = d.extdomainlist;
    user.expiretime = d.expiretime;
    user.netstorequota = d.netstorequota;
    user.netstoretotallimit = d.netstoretotallimit;
    user.pop3control = d.pop3control;
    user.imapcontrol = d.imapcontrol;
    user.webmailcontrol = d.webmailcontrol;
    user.netstorecontrol = d.netstorecontrol;
    user.calendarcontrol = d.calendarcontrol;
    user.notebookcontrol = d.notebookcontrol;
    user.chgpassword = d.chgpassword;
    user.externalpop3 = d.externalpop3;
    user.publiccontact = d.publiccontact;
    user.modifyuserinfo = d.modifyuserinfo;
    user.autoforward = d.autoforward;
    user.autoreply = d.autoreply;
    user.smsnotify = d.smsnotify;
    user.sendsms = d.sendsms;
    user.mailquota = d.maxmailboxquota;
    user.mailtotallimit = d.maxmailboxmailnum;
    user.publicinfo = d.publicuserinfo;
    if (user.netstorecontrol == 1 && d.netstorestorage != 0 &&
        d.usednetstorestorage + user.netstorequota / 1024 > d.netstorestorage)
        user.netstorecontrol = 0;
    if (user.password.empty()) {
        if (rule == FixPassword) {
            user.password = fixed.toStdString();
        } else {
            generated = GenerateImportPassword();
            user.password = generated.toStdString();
        }
    }
    int existCode = -1;
    const int result = CAdminClient().AddUser(user, existCode);
    if (result != CAdminClient::Done) {
        generated.clear(); // no account holds it
        return result == CAdminClient::NameTaken ? 62699 : 62697;
    }
    d.usedmailboxtotal += 1;
    d.usedmailboxstorage += user.mailquota / 1024;
    if (user.netstorecontrol == 1)
        d.usednetstorestorage += user.netstorequota / 1024;
    if (d.everyonegroup == 1) {
        const std::string member = user.domain.empty() ? user.name : user.name + "@" + user.domain;
        CAdminClient().AddGroupMember(member, GroupSummary{"everyone", user.domain, {}});
    }
    DomainItem moved = d; // the record goes to the end of the list
    m_domains.erase(found);
    m_domains.push_back(moved);
    return 62696;
}

// ---- Result

CUserImportResultPage::CUserImportResultPage() : CKitPage(KitTr("Result")) {}

void CUserImportResultPage::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(KitTr("Result list"), this));
    m_list = new CKitReportList(1265, this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->AddColumn(KitString(61694), 150);
    m_list->AddColumn(KitString(61695), 200);
    m_list->AddColumn(KitString(90722), 140);
    layout->addWidget(m_list);
    auto* row = new QHBoxLayout;
    auto* note = new QLabel(KitString(90724), this);
    note->setWordWrap(true);
    m_save = KitButton(1286, KitString(90723), this);
    m_save->setEnabled(false);
    row->addWidget(note, 1);
    row->addWidget(m_save);
    layout->addLayout(row);
    connect(m_save, &QPushButton::clicked, this, [this] { SavePasswords(); });
}

void CUserImportResultPage::AddRow(const QString& address, int resultId, const QString& password) {
    m_list->InsertRow({address, KitString(resultId), password});
    if (!password.isEmpty())
        m_save->setEnabled(true);
}

void CUserImportResultPage::OnSetActive() {
    if (auto* cancel = Sheet()->findChild<QPushButton*>(QStringLiteral("2")))
        cancel->setEnabled(false);
    if (m_ran || !run)
        return;
    m_ran = true;
    m_list->ClearRows();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    run(*this);
    QApplication::restoreOverrideCursor();
}

void CUserImportResultPage::SavePasswords() {
    const QString path =
        KitFileDialogs().SaveFileNameProposed(this, KitTr("Save As"), KitFileFilter(KitString(61684)),
                                              QString(), QStringLiteral("new-passwords.csv"));
    if (path.isEmpty())
        return;
    QString text;
    for (const QStringList& row : m_list->Rows())
        if (!row[2].isEmpty())
            text += KitDelimitedLine({row[0], row[2]}, QLatin1Char(','));
    if (KitWritePrivateTextFile(path, text, this))
        KitMessage(this, KitString(90726, path), QMessageBox::Information);
}

void FillImportDomains(QComboBox* box, const std::vector<DomainItem>& domains) {
    QStringList names;
    for (const DomainItem& domain : domains) {
        const QString name = QString::fromStdString(domain.domain);
        names << (domain.type == 1 ? QStringLiteral("*") + name : name);
    }
    names.sort(Qt::CaseInsensitive);
    box->clear();
    box->addItems(names);
    box->setCurrentIndex(names.isEmpty() ? -1 : 0);
}

// ---- Field Map

CUserMapPage::CUserMapPage(CUserImportSheet* sheet) : CKitPage(KitTr("Field Map")), m_sheet(sheet) {}

void CUserMapPage::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(KitTr("Select field map"), this));
    m_map = new CKitFieldMap(1264, KitString(61692), KitString(61693), this);
    layout->addWidget(m_map);
    auto* form = new QFormLayout;
    m_domain = KitCombo(1028, {}, this);
    form->addRow(KitTr("Domain when the mailbox hasn't domain:"), m_domain);
    auto* rule = new QHBoxLayout;
    m_random = KitRadio(1284, KitTr("Random"), this);
    m_fix = KitRadio(1072, KitTr("Fix"), this);
    auto* group = new QButtonGroup(this);
    group->addButton(m_random);
    group->addButton(m_fix);
    m_random->setChecked(true);
    m_fixed = KitEdit(1285, 0, KitPassword, this); // a longer password is refused on Next, never cut
    rule->addWidget(m_random);
    rule->addWidget(m_fix);
    rule->addWidget(m_fixed, 1);
    form->addRow(KitTr("Password when it's empty:"), rule);
    layout->addLayout(form);
}

void CUserMapPage::OnSetActive() {
    QStringList names;
    KitDelimitedFile file;
    if (KitReadDelimitedFile(m_sheet->FilePage()->path, m_sheet->FilePage()->separator,
                             m_sheet->FilePage()->comment, file))
        names = file.header;
    m_map->Fill(names, UserCaptions(), -1);
    FillImportDomains(m_domain, m_sheet->importer.Domains());
}

bool CUserMapPage::OnWizardNext() {
    if (m_fix->isChecked() && m_fixed->text().isEmpty()) {
        KitMessage(this, 62703, QMessageBox::Warning);
        return false;
    }
    if (m_fix->isChecked() && !AdminPasswordFits(this, m_fixed->text()))
        return false;
    m_sheet->columns.clear();
    for (int row = 0; row < m_map->RowCount(); ++row)
        m_sheet->columns.push_back(m_map->Checked(row) ? m_map->Choice(row) : -1);
    m_sheet->defaultDomain = m_domain->currentText();
    if (m_sheet->defaultDomain.startsWith(QLatin1Char('*')))
        m_sheet->defaultDomain.remove(0, 1);
    m_sheet->rule = m_fix->isChecked() ? CUserImporter::FixPassword : CUserImporter::RandomPassword;
    m_sheet->fixedPassword = m_fixed->text();
    return true;
}

// ---- the sheet

CUserImportSheet::CUserImportSheet(std::vector<DomainItem> domains, QString primary, QWidget* parent)
    : CKitSheet(KitString(61688), parent), importer(std::move(domains), std::move(primary)) {
    m_file = new CKitImportFilePage(KitTr("Select File"), 61684);
    m_result = new CUserImportResultPage;
    m_result->run = [this](CUserImportResultPage& page) { RunImport(page); };
    AddPage(m_file);
    AddPage(new CUserMapPage(this));
    AddPage(m_result);
    SetMode(Wizard);
}

void CUserImportSheet::RunImport(CUserImportResultPage& page) {
    KitDelimitedFile file;
    if (!KitReadDelimitedFile(m_file->path, m_file->separator, m_file->comment, file))
        return;
    // The header and comment lines never reach here: only account lines are records.
    for (const QStringList& record : file.records) {
        UserItem user;
        QString address, domain;
        for (size_t n = 0; n < columns.size() && n < static_cast<size_t>(record.size()); ++n) {
            const int index = columns[n];
            const QString& value = record[static_cast<qsizetype>(n)];
            const int width = index >= 0 ? kUserFields[index].width : 0;
            switch (index) {
            case 0: {
                const QString field = LowerAscii(value);
                const qsizetype at = field.indexOf(QLatin1Char('@'));
                if (at < 0) {
                    user.name = Cut(field, width);
                    domain = defaultDomain;
                    address = field + QLatin1Char('@') + defaultDomain;
                } else {
                    user.name = Cut(field.left(at), width);
                    domain = field.mid(at + 1);
                    address = field;
                }
                break;
            }
            case 1:
                // The list's placeholder for a hidden password is no password.
                user.password = value == QLatin1String("********") ? std::string() : Cut(value, width);
                break;
            case 2:
                user.fullname = Cut(value, width);
                break;
            case 3:
                user.homephone = Cut(value, width);
                break;
            case 4:
                user.mobile = Cut(value, width);
                break;
            case 5:
                user.homeaddress = Cut(value, width);
                break;
            case 6:
                user.organizationunit = Cut(value, width);
                break;
            case 7:
                user.jobtitle = Cut(value, width);
                break;
            case 8:
                user.office = Cut(value, width);
                break;
            case 9:
                user.officephone = Cut(value, width);
                break;
            default:
                break;
            }
        }
        QString generated;
        const int result = importer.Import(user, domain, rule, fixedPassword, generated);
        page.AddRow(address, result, generated);
    }
}

bool RunUserImport(QWidget* parent, const std::vector<DomainItem>& domains, const QString& primaryDomain) {
    CUserImportSheet sheet(domains, primaryDomain, parent);
    return KitExec(sheet) == QDialog::Accepted;
}
