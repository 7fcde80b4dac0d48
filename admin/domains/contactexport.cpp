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

// Check boxes of the file fields 1 to 18, in file order.
constexpr struct {
    int id;
    const char* caption;
} kBoxes[kContactFileFields - 1] = {
    {1420, "E-mail"},       {1423, "Home fax"},        {1422, "Home telephone"},   {1424, "Mobile telephone"},
    {1421, "Home address"}, {1425, "Company"},         {1426, "Country/Region"},   {1428, "State/Province"},
    {1429, "Company city"}, {1430, "Company address"}, {1427, "Post code"},        {1062, "Department"},
    {1061, "Job title"},    {1063, "Office"},          {1064, "Office telephone"}, {1065, "Office fax"},
    {1066, "Pager"},        {1067, "IP telephone"},
};
} // namespace

CExportContactDlg::CExportContactDlg(std::vector<ContactItem> contacts, QWidget* parent)
    : CKitDialog(parent), m_contacts(std::move(contacts)) {
    setWindowTitle(KitString(90717));
}

void CExportContactDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    m_path = KitEdit(1258, 260, KitPlain, this);
    auto* browse = KitButton(1126, KitTr("Browse..."), this);
    fileRow->addWidget(new QLabel(KitTr("Export file:"), this));
    fileRow->addWidget(m_path, 1);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);
    auto* group = new QGroupBox(KitTr("Select fields"), this);
    auto* grid = new QGridLayout(group);
    QCheckBox* name = KitCheck(1419, KitTr("Name"), group);
    name->setChecked(true);
    name->setEnabled(false);
    grid->addWidget(name, 0, 0);
    for (int i = 0; i < kContactFileFields - 1; ++i) {
        QCheckBox* box = KitCheck(kBoxes[i].id, KitTr(kBoxes[i].caption), group);
        box->setChecked(true);
        m_fields.push_back(box);
        grid->addWidget(box, (i + 1) / 3, (i + 1) % 3);
    }
    layout->addWidget(group);
    m_header = KitCheck(1255, KitTr("The first line is field name in export file"), this);
    m_header->setChecked(true);
    m_utf8 = KitCheck(1563, KitTr("UTF-8 charset for export file"), this);
    layout->addWidget(m_header);
    layout->addWidget(m_utf8);
    m_busy = new QLabel(KitTr("Exporting contact ..."), this);
    m_busy->setObjectName(QStringLiteral("1263"));
    m_busy->hide();
    layout->addWidget(m_busy);
    auto* buttons = new QHBoxLayout;
    auto* exportButton = KitButton(1257, KitString(90716), this);
    auto* close = KitButton(2, KitTr("Close"), this);
    buttons->addStretch(1);
    buttons->addWidget(exportButton);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen =
            KitFileDialogs().SaveFileNameProposed(this, KitTr("Save As"), KitFileFilter(KitString(62834)),
                                                  QString(), QStringLiteral("export-pubcontact.csv"));
        if (!chosen.isEmpty())
            m_path->setText(chosen);
    });
    connect(exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
}

QString CExportContactDlg::BuildHeaderLine() const {
    QStringList names{QStringLiteral("#") + KitString(ContactFileFields()[0].captionId)};
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i]->isChecked())
            names << KitString(ContactFileFields()[i + 1].captionId);
    return KitDelimitedLine(names, kSeparator);
}

QString CExportContactDlg::BuildContactLine(const ContactItem& contact) const {
    QStringList values{contact.sn};
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i]->isChecked())
            values << contact.*ContactFileFields()[i + 1].member;
    return KitDelimitedLine(values, kSeparator);
}

void CExportContactDlg::OnExport() {
    const QString path = m_path->text();
    if (path.isEmpty()) {
        KitMessage(this, 61674, QMessageBox::Warning);
        return;
    }
    QString text;
    if (m_utf8->isChecked())
        text += QStringLiteral("# utf-8\r\n");
    if (m_header->isChecked())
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
