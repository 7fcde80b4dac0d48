#include "admin/frame/connectdlg.h"

#include "admin/client/admintransport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "admin/client/adminlogin.h"
#include "common/registry.h"
#include "admin/frame/messages.h"
#include "admin/frame/passwordfield.h"

CConnectDlg::CConnectDlg(const std::string& registryKey, QWidget* parent)
    : QDialog(parent), m_key(registryKey) {
    setWindowTitle(AdminTr("Connect to Server"));
    setObjectName(QStringLiteral("connectDialog"));
    auto* server = new QGroupBox(AdminTr("Server"));
    auto* serverLayout = new QFormLayout(server);
    m_local = new QRadioButton(AdminTr("Local host"));
    m_remote = new QRadioButton(AdminTr("Remote host"));
    m_hosts = new QComboBox;
    m_hosts->setEditable(true);
    m_portEdit = new QLineEdit;
    m_defaultPort = new QCheckBox(AdminTr("Default port"));
    serverLayout->addRow(m_local);
    serverLayout->addRow(m_remote, m_hosts);
    serverLayout->addRow(AdminTr("Port:"), m_portEdit);
    serverLayout->addRow(QString(), m_defaultPort);
    auto* login = new QGroupBox(AdminTr("Administrator"));
    auto* loginLayout = new QFormLayout(login);
    m_user = new QLineEdit;
    m_user->setMaxLength(64);
    // No length limit: a longer password is refused on OK, never cut.
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_savePassword = new QCheckBox(AdminTr("Save password"));
    loginLayout->addRow(AdminTr("User:"), m_user);
    loginLayout->addRow(AdminTr("Password:"), m_password);
    loginLayout->addRow(QString(), m_savePassword);
    m_showAtStartup = new QCheckBox(AdminTr("Show this dialog at startup"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(server);
    layout->addWidget(login);
    layout->addWidget(m_showAtStartup);
    layout->addWidget(buttons);
    for (auto [widget, name] :
         std::initializer_list<std::pair<QWidget*, const char*>>{{m_local, "localHost"},
                                                                 {m_remote, "remoteHost"},
                                                                 {m_hosts, "hostList"},
                                                                 {m_portEdit, "port"},
                                                                 {m_defaultPort, "defaultPort"},
                                                                 {m_user, "userName"},
                                                                 {m_password, "password"},
                                                                 {m_savePassword, "savePassword"},
                                                                 {m_showAtStartup, "showAtStartup"}})
        widget->setObjectName(QString::fromUtf8(name));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));

    connect(m_local, &QRadioButton::clicked, this, [this] { OnLocalHost(); });
    connect(m_remote, &QRadioButton::clicked, this, [this] { OnRemoteHost(); });
    connect(m_defaultPort, &QCheckBox::clicked, this, [this] { OnDefaultPort(); });
    connect(m_hosts, &QComboBox::currentIndexChanged, this, [this] { OnHostSelChange(); });
    connect(m_showAtStartup, &QCheckBox::clicked, this,
            [this](bool checked) { WriteRegistryString(m_key, "ShowDilaog", checked ? "1" : "0"); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Filled from what the last successful login left.
    const ConnectSettings settings = ReadConnectSettings(m_key);
    m_user->setText(QString::fromStdString(settings.lastUser));
    m_savePassword->setChecked(settings.savePassword);
    m_password->setText(QString::fromStdString(settings.lastPassword));
    m_showAtStartup->setChecked(settings.showAtStartup);
    m_portEdit->setText(QStringLiteral("6000"));
    m_portEdit->setEnabled(false);
    m_defaultPort->setChecked(true);
    for (const HostHistoryEntry& entry : settings.history) {
        if (entry.host.empty())
            continue;
        m_history.push_back(entry);
        m_hosts->addItem(QString::fromStdString(entry.host));
    }
    if (m_hosts->count() > 0) {
        m_hosts->setCurrentIndex(0);
        OnHostSelChange();
    }
    (settings.remoteHost ? m_remote : m_local)->setChecked(true);
    if (settings.remoteHost)
        OnRemoteHost();
    else
        OnLocalHost();
}

bool CConnectDlg::IsRemoteHost() const {
    return m_remote->isChecked();
}

QString CConnectDlg::UserName() const {
    return m_user->text();
}

void CConnectDlg::OnLocalHost() {
    m_hosts->setEnabled(false);
    m_defaultPort->setChecked(true);
    m_portEdit->setText(QStringLiteral("6000"));
    m_portEdit->setEnabled(false);
}

void CConnectDlg::OnRemoteHost() {
    m_hosts->setEnabled(true);
    OnHostSelChange();
}

void CConnectDlg::OnHostSelChange() {
    const int line = m_hosts->currentIndex();
    if (line < 0 || line >= static_cast<int>(m_history.size()))
        return;
    const unsigned port = m_history[static_cast<size_t>(line)].port;
    m_portEdit->setText(QString::number(port));
    m_portEdit->setEnabled(port != 6000);
    m_defaultPort->setChecked(port == 6000);
}

void CConnectDlg::OnDefaultPort() {
    if (m_defaultPort->isChecked()) {
        m_portEdit->setText(QStringLiteral("6000"));
        m_portEdit->setEnabled(false);
    } else {
        m_portEdit->setEnabled(true);
    }
}

void CConnectDlg::OnOK() {
    const QString user = m_user->text();
    const QString password = m_password->text();
    if (user.isEmpty() || password.isEmpty()) {
        AdminMessage(this, AdminTr(AdminText::LoginFailure), QMessageBox::Critical);
        return;
    }
    if (!AdminPasswordFits(this, password))
        return;
    const bool remote = IsRemoteHost();
    m_typedHost = remote ? m_hosts->currentText().trimmed() : QStringLiteral("127.0.0.1");
    bool number = false;
    const unsigned long port = m_portEdit->text().trimmed().toULong(&number);
    if (!number || port == 0 || port > 65535) {
        AdminMessage(this, AdminTr(AdminText::PortRange), QMessageBox::Warning);
        return;
    }
    m_port = static_cast<unsigned>(port);
    m_host = m_typedHost;
    if (m_host.isEmpty()) {
        AdminMessage(this, AdminTr(AdminText::ServerUnavailable), QMessageBox::Information);
        return;
    }
    const AdminLoginResult login = AdminLogin(m_host.toStdString(), static_cast<int>(m_port),
                                              user.toStdString(), password.toStdString());
    if (login.code == LoginNoReply && LastAdminSendOutcome() == AdminSendOutcome::Cancelled)
        return; // the administrator gave up waiting
    if (login.code == LoginNoReply && LastAdminSendOutcome() == AdminSendOutcome::CertificateRefused) {
        AdminMessage(this, AdminTr(AdminText::CertificateRefused), QMessageBox::Warning);
        return;
    }
    if (login.code == LoginNoReply || login.code == LoginNoSession) {
        AdminMessage(
            this,
            QString::fromUtf8(login.code == LoginNoReply ? AdminText::NoResponse : AdminText::NoSession),
            QMessageBox::Critical);
        return;
    }
    if (login.code != LoginDone) {
        AdminMessage(this, QString::fromStdString(login.text), QMessageBox::Critical);
        return;
    }
    m_cryptKey = QString::fromStdString(login.cryptKey);
    m_userType = login.userType;
    m_adminRange = QString::fromStdString(login.adminRange);
    StoreLogin(m_key, remote, user.toStdString(), password.toStdString(), m_savePassword->isChecked(),
               m_history, m_typedHost.toStdString(), m_port);
    accept();
}
