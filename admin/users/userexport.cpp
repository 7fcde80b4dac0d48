#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/users/userexport.h"
#include "admin/users/userimportexport.h"

namespace {

constexpr QChar kSeparator = QLatin1Char(',');

constexpr struct {
    int id;
    const char* caption;
    int headerId;
    bool ticked;
} kFields[] = {
    // The stored password never leaves the server; the box is off unless chosen.
    {1259, "Password", 61675, false},         {1260, "Full name", 61676, true},
    {1261, "Home telephone", 61677, false},   {1262, "Mobile telephone", 61678, false},
    {1062, "Home address", 61679, false},     {1253, "Company/Department", 61680, false},
    {1061, "Job title", 61681, false},        {1064, "Office", 61682, false},
    {1063, "Office telephone", 61683, false},
};

// What the file may carry of a password: a hashed stored form, never a plain one nor the
// list's placeholder.
QString ExportablePassword(const std::string& password) {
    const QString value = QString::fromStdString(password);
    if (!value.startsWith(QLatin1Char('{')) ||
        value.startsWith(QLatin1String("{plain}"), Qt::CaseInsensitive))
        return {};
    return value;
}

QString FieldValue(const UserItem& user, size_t index) {
    const std::string* fields[] = {nullptr,        &user.fullname,    &user.homephone,
                                   &user.mobile,   &user.homeaddress, &user.organizationunit,
                                   &user.jobtitle, &user.office,      &user.officephone};
    if (index == 0)
        return ExportablePassword(user.password);
    return QString::fromStdString(*fields[index]);
}

} // namespace

CUserExportDlg::CUserExportDlg(std::vector<UserItem> users, QString domain, QString primary, QWidget* parent)
    : CKitDialog(parent), m_users(std::move(users)), m_domain(std::move(domain)),
      m_primary(std::move(primary)) {
    setWindowTitle(KitString(90720));
}

void CUserExportDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    m_path = KitEdit(1258, 128, KitPlain, this);
    auto* browse = KitButton(1126, KitTr("Browse..."), this);
    fileRow->addWidget(new QLabel(KitTr("Export file:"), this));
    fileRow->addWidget(m_path, 1);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);
    auto* group = new QGroupBox(KitTr("Select fields"), this);
    auto* grid = new QGridLayout(group);
    for (size_t i = 0; i < std::size(kFields); ++i) {
        QCheckBox* box = KitCheck(kFields[i].id, KitTr(kFields[i].caption), group);
        box->setChecked(kFields[i].ticked);
        m_fields.push_back(box);
        grid->addWidget(box, static_cast<int>(i) / 3, static_cast<int>(i) % 3);
    }
    layout->addWidget(group);
    m_header = KitCheck(1255, KitTr("The first line is field name in export file"), this);
    m_header->setChecked(true);
    m_utf8 = KitCheck(1563, KitTr("UTF-8 charset for export file"), this);
    layout->addWidget(m_header);
    layout->addWidget(m_utf8);
    m_busy = new QLabel(KitTr("Exporting user... "), this);
    m_busy->setObjectName(QStringLiteral("1263"));
    m_busy->hide();
    layout->addWidget(m_busy);
    auto* buttons = new QHBoxLayout;
    auto* exportButton = KitButton(1257, KitString(90725), this);
    auto* close = KitButton(2, KitTr("Close"), this);
    buttons->addStretch(1);
    buttons->addWidget(exportButton);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = KitFileDialogs().SaveFileNameProposed(
            this, KitTr("Save As"), KitFileFilter(KitString(61684)), QString(),
            QStringLiteral("export-") + m_domain + QStringLiteral(".csv"));
        if (!chosen.isEmpty())
            m_path->setText(chosen.left(m_path->maxLength()));
    });
    connect(exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
}

QString CUserExportDlg::BuildText() const {
    QString text;
    if (m_utf8->isChecked())
        text += QStringLiteral("# utf-8\r\n");
    if (m_header->isChecked()) {
        QStringList names{QStringLiteral("#") + KitString(61685)};
        for (size_t i = 0; i < m_fields.size(); ++i)
            if (m_fields[i]->isChecked())
                names << KitString(kFields[i].headerId);
        text += KitDelimitedLine(names, kSeparator);
    }
    const bool primary = m_domain.compare(m_primary, Qt::CaseInsensitive) == 0;
    for (const UserItem& user : m_users) {
        const QString domain = QString::fromStdString(user.domain);
        const bool exported = domain.isEmpty() ? primary : domain.compare(m_domain, Qt::CaseInsensitive) == 0;
        if (!exported)
            continue;
        QStringList values{QString::fromStdString(user.name) + QLatin1Char('@') +
                           (domain.isEmpty() ? m_primary : domain)};
        for (size_t i = 0; i < m_fields.size(); ++i)
            if (m_fields[i]->isChecked())
                values << FieldValue(user, i);
        text += KitDelimitedLine(values, kSeparator);
    }
    return text;
}

void CUserExportDlg::OnExport() {
    const QString path = m_path->text();
    if (path.isEmpty()) {
        KitMessage(this, 61674, QMessageBox::Warning);
        return;
    }
    // Owner-only, and written whole or not at all: a failed write removes what was begun.
    if (!KitWritePrivateTextFile(path, BuildText())) {
        KitMessage(this, 61687, QMessageBox::Warning);
        return;
    }
    KitMessage(this, 61686, QMessageBox::Information);
}

void RunUserExport(QWidget* parent, const std::vector<UserItem>& users, const QString& domain,
                   const QString& primaryDomain) {
    CUserExportDlg dialog(users, domain, primaryDomain, parent);
    KitExec(dialog);
}
