#include "admin/domains/adminaccountdlg.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/client/adminclient.h"
#include "admin/client/adminrequest.h"
#include "admin/client/admintext.h"
#include "admin/client/inputcheck.h"
#include "admin/frame/passwordfield.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "common/xmldoc.h"

namespace {
// What the edit dialog shows in its password fields: a mask of its own, never the server's value.
const QString kPasswordMask = QStringLiteral("******");
} // namespace

CAddAdminDlg::CAddAdminDlg(QWidget* parent) : CKitDialog(parent) {
    setWindowTitle(KitString(90420));
}

void CAddAdminDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = KitEdit(1022, 64, KitPlain, this);
    // No length limit in the edits: a longer password is refused on OK, never cut.
    m_password = KitEdit(1023, 0, KitPassword, this);
    m_confirm = KitEdit(2083, 0, KitPassword, this);
    m_description = KitEdit(2149, 256, KitPlain, this);
    form->addRow(KitTr("User name:"), m_name);
    form->addRow(KitTr("Password:"), m_password);
    form->addRow(KitTr("Confirm password:"), m_confirm);
    form->addRow(KitTr("Description:"), m_description);
    layout->addLayout(form);

    m_super = KitRadio(1177, KitString(61637), this);
    m_domain = KitRadio(1185, KitString(61638), this);
    auto* group = new QButtonGroup(this);
    group->addButton(m_super, 0);
    group->addButton(m_domain, 1);
    auto* types = new QHBoxLayout;
    types->addWidget(m_super);
    types->addWidget(m_domain);
    types->addStretch(1);
    layout->addLayout(types);

    auto* lists = new QGridLayout;
    m_all = new QListWidget(this);
    m_all->setObjectName(QStringLiteral("1173"));
    m_all->setSortingEnabled(true);
    m_managed = new QListWidget(this);
    m_managed->setObjectName(QStringLiteral("1174"));
    m_managed->setSortingEnabled(true);
    m_moveIn = KitButton(1183, QStringLiteral(">>"), this);
    m_moveOut = KitButton(1184, QStringLiteral("<<"), this);
    auto* moves = new QVBoxLayout;
    moves->addStretch(1);
    moves->addWidget(m_moveIn);
    moves->addWidget(m_moveOut);
    moves->addStretch(1);
    lists->addWidget(new QLabel(KitTr("All domains"), this), 0, 0);
    lists->addWidget(new QLabel(KitTr("Managed domain"), this), 0, 2);
    lists->addWidget(m_all, 1, 0);
    lists->addLayout(moves, 1, 1);
    lists->addWidget(m_managed, 1, 2);
    layout->addLayout(lists, 1);
    AddOkCancel(layout);

    connect(m_super, &QRadioButton::clicked, this, [this] { EnableRangeControls(); });
    connect(m_domain, &QRadioButton::clicked, this, [this] { EnableRangeControls(); });
    connect(m_moveIn, &QPushButton::clicked, this, [this] { MoveSelected(m_all, m_managed); });
    connect(m_moveOut, &QPushButton::clicked, this, [this] { MoveSelected(m_managed, m_all); });
    connect(m_all, &QListWidget::itemDoubleClicked, this, [this] { MoveSelected(m_all, m_managed); });
    connect(m_managed, &QListWidget::itemDoubleClicked, this, [this] { MoveSelected(m_managed, m_all); });

    m_name->setText(userName);
    m_description->setText(description);
    (type == 1 ? m_domain : m_super)->setChecked(true);
    for (const std::string& domain : SplitWideString(adminRange.toStdString(), ";", true))
        m_managed->addItem(QString::fromStdString(domain));
    EnableRangeControls();
    FillAllDomains();
}

void CAddAdminDlg::FillAllDomains() {
    std::vector<std::string> names;
    if (CAdminClient().ListDomainNames(names) != 0)
        return;
    m_all->clear();
    for (const std::string& name : names) {
        const QString domain = QString::fromStdString(name);
        bool managed = false;
        for (int i = 0; i < m_managed->count(); ++i)
            managed = managed || SameDomain(m_managed->item(i)->text(), domain);
        if (!managed)
            m_all->addItem(domain);
    }
}

void CAddAdminDlg::EnableRangeControls() {
    const bool domainAdmin = m_domain->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(m_all), static_cast<QWidget*>(m_managed),
                             static_cast<QWidget*>(m_moveIn), static_cast<QWidget*>(m_moveOut)})
        control->setEnabled(domainAdmin);
}

void CAddAdminDlg::MoveSelected(QListWidget* from, QListWidget* to) {
    QListWidgetItem* item = from->currentItem();
    if (!item || !item->isSelected())
        return;
    to->addItem(from->takeItem(from->row(item)));
}

bool CAddAdminDlg::CheckPasswordAndRange() {
    password = m_password->text();
    description = m_description->text();
    if (password.isEmpty() || m_confirm->text().isEmpty()) {
        KitMessage(this, 61633, QMessageBox::Warning);
        return false;
    }
    if (!AdminPasswordFits(this, password)) {
        m_password->setFocus();
        return false;
    }
    if (password != m_confirm->text()) {
        KitMessage(this, 61634, QMessageBox::Warning);
        return false;
    }
    type = m_domain->isChecked() ? 1 : 0;
    if (type == 1) {
        QStringList managed;
        for (int i = 0; i < m_managed->count(); ++i)
            managed << m_managed->item(i)->text();
        if (managed.isEmpty()) {
            KitMessage(this, 61635, QMessageBox::Warning);
            return false;
        }
        adminRange = managed.join(QLatin1Char(';'));
    }
    return true;
}

bool CAddAdminDlg::OnOK() {
    userName = m_name->text();
    if (userName.isEmpty()) {
        KitMessage(this, 61632, QMessageBox::Warning);
        return false;
    }
    if (!CInputCheck::IsLocalPart(userName.toStdString())) {
        KitMessage(this, 61482, QMessageBox::Warning);
        return false;
    }
    return CheckPasswordAndRange();
}

void CAddAdminDlg::BuildRequestBody(CAdminRequest& request) const {
    request.Text("username", userName.toStdString())
        .Text("password", password.toStdString())
        .Text("description", description.toStdString())
        .Number("usertype", type == 1 ? 1 : 0)
        .Text("adminrange", adminRange.toStdString());
}

CEditAdminDlg::CEditAdminDlg(QWidget* parent) : CAddAdminDlg(parent) {
    setWindowTitle(KitString(90421));
}

void CEditAdminDlg::LoadFromReply(const std::string& reply) {
    CXmlDoc doc;
    if (!OpenKitReply(reply, doc))
        return;
    while (doc.FindChildElem()) {
        const std::string tag = doc.GetChildTagName();
        const QString data = QString::fromStdString(doc.GetChildData());
        if (tag == "username")
            userName = data;
        else if (tag == "usertype")
            type = data.trimmed().toInt() == 1 ? 1 : 0;
        else if (tag == "description")
            description = data;
        else if (tag == "adminrange")
            adminRange = data;
    }
}

void CEditAdminDlg::OnInitDialog() {
    CAddAdminDlg::OnInitDialog();
    m_name->setEnabled(false);
    m_password->setText(kPasswordMask);
    m_confirm->setText(kPasswordMask);
    const auto changed = [this] { m_passwordChanged = true; };
    connect(m_password, &QLineEdit::textEdited, this, changed);
    connect(m_confirm, &QLineEdit::textEdited, this, changed);
}

bool CEditAdminDlg::OnOK() {
    return CheckPasswordAndRange();
}

void CEditAdminDlg::BuildRequestBody(CAdminRequest& request) const {
    request.Text("username", userName.toStdString());
    if (m_passwordChanged)
        request.Text("password", password.toStdString());
    request.Text("description", description.toStdString())
        .Number("usertype", type == 1 ? 1 : 0)
        .Text("adminrange", adminRange.toStdString());
}
