#include "admin/domains/contactimport.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

namespace {

QStringList Captions() {
    QStringList captions;
    for (int i = 0; i < kContactFileFields; ++i)
        captions << KitString(ContactFileFields()[i].captionId);
    return captions;
}

QString TrimBlanks(const QString& text) {
    static const QString blanks = QStringLiteral("\n \t\r");
    qsizetype begin = 0, end = text.size();
    while (begin < end && blanks.contains(text[begin]))
        ++begin;
    while (end > begin && blanks.contains(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// A contact from one record; false when it has no name.
bool ParseContactRecord(const QStringList& record, const std::vector<int>& map, ContactItem& contact) {
    std::vector<QString> values(kContactFileFields);
    for (size_t i = 0; i < map.size() && i < static_cast<size_t>(record.size()); ++i)
        if (map[i] >= 0)
            values[static_cast<size_t>(map[i])] = record[static_cast<qsizetype>(i)];
    contact = {};
    contact.type = 1; // never an account entry, whatever its address
    for (int i = 0; i < kContactFileFields; ++i) {
        QString value = TrimBlanks(values[static_cast<size_t>(i)]);
        if (i == 0) {
            if (value.isEmpty())
                return false;
            contact.cn = contact.sn = value;
        } else if (i == 1) {
            contact.mail = value.remove(QLatin1Char(' '));
        } else {
            contact.*ContactFileFields()[i].member = value;
        }
    }
    return true;
}

} // namespace

// ---- Field Map

CContactMapPage::CContactMapPage(CContactImportSheet* sheet) : CKitPage(KitTr("Field Map")), m_sheet(sheet) {}

void CContactMapPage::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(KitTr("Select field map"), this));
    m_map = new CKitFieldMap(1264, KitString(62855), KitString(62856), this);
    layout->addWidget(m_map);
}

void CContactMapPage::OnSetActive() {
    QStringList names;
    m_sheet->ReadFieldNames(names);
    m_map->Fill(names, Captions(), 0);
}

bool CContactMapPage::OnWizardNext() {
    std::vector<int> map;
    std::vector<bool> used(kContactFileFields, false);
    bool ok = false, repeated = false;
    for (int row = 0; row < m_map->RowCount(); ++row) {
        const int index = m_map->Checked(row) ? m_map->Choice(row) : -1;
        map.push_back(index);
        if (index < 0)
            continue;
        repeated = repeated || used[static_cast<size_t>(index)];
        used[static_cast<size_t>(index)] = true;
        ok = ok || index == 0;
    }
    if (!ok || repeated) {
        KitMessage(this, 62857, QMessageBox::NoIcon);
        return false;
    }
    m_sheet->LoadContacts(map);
    return true;
}

// ---- Contact List and Result

CContactListPage::CContactListPage(CContactImportSheet* sheet, bool result)
    : CKitPage(result ? KitTr("Result") : KitTr("Contact List")), m_sheet(sheet), m_result(result) {}

void CContactListPage::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(m_result ? KitTr("Imported contact list") : KitTr("Import contact list"), this));
    m_list = new CKitReportList(1335, this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->AddColumn(KitString(62813), 100);
    for (int i = 1; i < kContactFileFields; ++i)
        m_list->AddColumn(KitString(ContactFileFields()[i].captionId), 120);
    layout->addWidget(m_list);
}

void CContactListPage::OnSetActive() {
    m_list->ClearRows();
    for (const ContactItem& contact : m_result ? m_sheet->imported : m_sheet->parsed) {
        QStringList cells{contact.cn};
        for (int i = 1; i < kContactFileFields; ++i)
            cells << contact.*ContactFileFields()[i].member;
        m_list->InsertRow(cells, contact.type == 1 ? 29 : 26);
    }
    if (m_result)
        if (auto* cancel = Sheet()->findChild<QPushButton*>(QStringLiteral("2")))
            cancel->setEnabled(false);
}

bool CContactListPage::OnWizardNext() {
    if (!m_result)
        m_sheet->ImportContacts();
    return true;
}

// ---- the sheet

CContactImportSheet::CContactImportSheet(QWidget* parent) : CKitSheet(KitString(62835), parent) {
    m_file = new CKitImportFilePage(KitTr("Select File"), 62834);
    AddPage(m_file);
    AddPage(new CContactMapPage(this));
    AddPage(new CContactListPage(this, false));
    AddPage(new CContactListPage(this, true));
    SetMode(Wizard);
}

bool CContactImportSheet::ReadFieldNames(QStringList& names) const {
    KitDelimitedFile file;
    if (!KitReadDelimitedFile(m_file->path, m_file->separator, m_file->comment, file))
        return false;
    names = file.header;
    return true;
}

void CContactImportSheet::LoadContacts(const std::vector<int>& map) {
    parsed.clear();
    KitDelimitedFile file;
    if (!KitReadDelimitedFile(m_file->path, m_file->separator, m_file->comment, file))
        return;
    for (const QStringList& record : file.records) {
        ContactItem contact;
        if (ParseContactRecord(record, map, contact))
            parsed.push_back(contact);
    }
}

bool CContactImportSheet::AddContact(const ContactItem& contact) const {
    CAdminRequest request(129, 10);
    request.Open("account");
    if (!BuildContactItemXml(request, contact))
        return false;
    return JudgeKitReply(SendAdminRequest(request.Bare())).kind == KitReply::Success;
}

void CContactImportSheet::ImportContacts() {
    imported.clear();
    for (const ContactItem& contact : parsed)
        if (AddContact(contact))
            imported.push_back(contact);
}
