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

// The server never sends a stored password, so the file has no column for one: an
// account imported back without one gets a new password, listed in the import's result.
const std::vector<CKitExportDialog::FieldBox> kFields = {
    {1260, "Full name", true},     {1261, "Home telephone", false},     {1262, "Mobile telephone", false},
    {1062, "Home address", false}, {1253, "Company/Department", false}, {1061, "Job title", false},
    {1064, "Office", false},       {1063, "Office telephone", false},
};
// Their captions in the file's field-name line.
constexpr int kHeaderIds[] = {61676, 61677, 61678, 61679, 61680, 61681, 61682, 61683};

QString FieldValue(const UserItem& user, size_t index) {
    const std::string* fields[] = {&user.fullname,         &user.homephone, &user.mobile, &user.homeaddress,
                                   &user.organizationunit, &user.jobtitle,  &user.office, &user.officephone};
    return QString::fromStdString(*fields[index]);
}

} // namespace

CUserExportDlg::CUserExportDlg(std::vector<UserItem> users, QString domain, QString primary, QWidget* parent)
    : CKitExportDialog(parent), m_users(std::move(users)), m_domain(std::move(domain)),
      m_primary(std::move(primary)) {
    setWindowTitle(KitString(90720));
}

void CUserExportDlg::OnInitDialog() {
    BuildExportForm(128, 61684, QStringLiteral("export-") + m_domain + QStringLiteral(".csv"), kFields,
                    KitTr("Exporting user... "),
                    KitTr("Stored passwords cannot be exported. Accounts imported from this file get new "
                          "passwords, listed in the import's result."));
}

QString CUserExportDlg::BuildText() const {
    QString text = Utf8Line();
    if (HeaderWanted()) {
        QStringList names{QStringLiteral("#") + KitString(61685)};
        for (size_t i = 0; i < m_fields.size(); ++i)
            if (m_fields[i]->isChecked())
                names << KitString(kHeaderIds[i]);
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
