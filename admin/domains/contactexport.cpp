#include "admin/domains/contactexport.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

namespace {
constexpr QChar kSeparator = QLatin1Char(',');

// The boxes of the file's fields, in file order; the name is always written.
const std::vector<CKitExportDialog::FieldBox> kBoxes = {
    {1419, "Name", true},
    {1420, "E-mail", true},
    {1423, "Home fax", true},
    {1422, "Home telephone", true},
    {1424, "Mobile telephone", true},
    {1421, "Home address", true},
    {1425, "Company", true},
    {1426, "Country/Region", true},
    {1428, "State/Province", true},
    {1429, "Company city", true},
    {1430, "Company address", true},
    {1427, "Post code", true},
    {1062, "Department", true},
    {1061, "Job title", true},
    {1063, "Office", true},
    {1064, "Office telephone", true},
    {1065, "Office fax", true},
    {1066, "Pager", true},
    {1067, "IP telephone", true},
};
} // namespace

CExportContactDlg::CExportContactDlg(std::vector<ContactItem> contacts, QWidget* parent)
    : CKitExportDialog(parent), m_contacts(std::move(contacts)) {
    setWindowTitle(KitString(90717));
}

void CExportContactDlg::OnInitDialog() {
    BuildExportForm(260, 62834, QStringLiteral("export-pubcontact.csv"), kBoxes,
                    KitTr("Exporting contact ..."));
    m_fields.front()->setEnabled(false);
}

QString CExportContactDlg::BuildHeaderLine() const {
    QStringList names{QStringLiteral("#") + KitString(ContactFileFields()[0].captionId)};
    for (size_t i = 1; i < m_fields.size(); ++i)
        if (m_fields[i]->isChecked())
            names << KitString(ContactFileFields()[i].captionId);
    return KitDelimitedLine(names, kSeparator);
}

QString CExportContactDlg::BuildContactLine(const ContactItem& contact) const {
    QStringList values{contact.sn};
    for (size_t i = 1; i < m_fields.size(); ++i)
        if (m_fields[i]->isChecked())
            values << contact.*ContactFileFields()[i].member;
    return KitDelimitedLine(values, kSeparator);
}

void CExportContactDlg::OnExport() {
    const QString path = m_path->text();
    if (path.isEmpty()) {
        KitMessage(this, 61674, QMessageBox::Warning);
        return;
    }
    QString text = Utf8Line();
    if (HeaderWanted())
        text += BuildHeaderLine();
    for (const ContactItem& contact : m_contacts)
        text += BuildContactLine(contact);
    // Written whole or not at all: a failed write leaves no partial file.
    if (!KitWriteTextFile(path, text)) {
        KitMessage(this, 62832, QMessageBox::Warning);
        return;
    }
    KitMessage(this, 62833, QMessageBox::Information);
}
