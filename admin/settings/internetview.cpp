#include "admin/settings/internetview.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "admin/client/admintransport.h"
#include "admin/client/inputcheck.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/settings/commandreply.h"
#include "admin/settings/replytree.h"
#include "common/xmldoc.h"

namespace {

const KitStringEntry kStrings[] = {
    {62782, QT_TRANSLATE_NOOP("AdminStrings", "Configuration")},
    {62783, QT_TRANSLATE_NOOP("AdminStrings", "Proxy Settings")},
    {62862, QT_TRANSLATE_NOOP("AdminStrings", "Socks4")},
    {62863, QT_TRANSLATE_NOOP("AdminStrings", "Socks5")},
    {62898, QT_TRANSLATE_NOOP("AdminStrings", "The format is not avaliable.")},
    {61468, QT_TRANSLATE_NOOP("AdminStrings", "The hostname format is not available.")},
    {61505, QT_TRANSLATE_NOOP("AdminStrings", "You must create a dial-up line to the server.")},
    {62793, QT_TRANSLATE_NOOP("AdminStrings",
                              "You have changed the proxy settings.  Do you want to save the changes?")},
    {62775, QT_TRANSLATE_NOOP("AdminStrings", "Connection to the proxy server succeeded.")},
    {62776, QT_TRANSLATE_NOOP("AdminStrings",
                              "Error connecting to proxy server. Please check your settings and try again.")},
};

std::string Std(const QString& text) {
    return text.toStdString();
}

} // namespace

CInternetDialupPage::CInternetDialupPage() : CKitSettingsPage(KitString(62782)) {
    auto* layout = new QVBoxLayout(this);
    m_online = KitRadio(2087, KitTr("Online - Server is permanently connected to the internet"), this);
    m_offline =
        KitRadio(2088, KitTr("Offline - Internet communications are triggered by the scheduler"), this);
    m_online->setChecked(true);
    m_useRas = KitCheck(2084, KitTr("Use RAS to connect to the internet"), this);
    m_line = KitCombo(2089, {}, this);
    m_retries = KitEdit(1107, 1, KitDigits, this);
    m_entryCredentials = KitCheck(2218, KitTr("Use logged in username and password "), this);
    m_user = KitEdit(2090, 64, KitPlain, this);
    m_password = KitEdit(2091, 64, KitPassword, this);
    layout->addWidget(m_online);
    layout->addWidget(m_offline);
    layout->addWidget(m_useRas);
    auto* form = new QFormLayout;
    form->addRow(KitTr("RAS connection"), m_line);
    form->addRow(KitTr("Number of retries"), m_retries);
    form->addRow(QString(), m_entryCredentials);
    form->addRow(KitTr("Username"), m_user);
    form->addRow(KitTr("Password"), m_password);
    layout->addLayout(form);
    layout->addStretch(1);
    WatchControls();
    connect(m_useRas, &QCheckBox::clicked, this, [this] { UpdateControls(true); });
    connect(m_online, &QRadioButton::clicked, this, [this] { UpdateOnline(); });
    connect(m_offline, &QRadioButton::clicked, this, [this] { UpdateControls(true); });
    connect(m_entryCredentials, &QCheckBox::clicked, this, [this](bool on) {
        m_user->setEnabled(!on);
        m_password->setEnabled(!on);
    });
    connect(m_password, &QLineEdit::textEdited, this, [this] { m_passwordTyped = true; });
    UpdateOnline();
}

void CInternetDialupPage::UpdateOnline() {
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_useRas, m_line, m_entryCredentials, m_user, m_password, m_retries})
        w->setEnabled(false);
}

void CInternetDialupPage::UpdateControls(bool markModified) {
    if (m_useRas->isChecked() && m_line->count() == 0) {
        KitMessage(this, 61505, QMessageBox::Warning);
        m_line->setEnabled(false);
        return;
    }
    const bool ras = m_useRas->isChecked();
    m_useRas->setEnabled(true);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_retries, m_line, m_user, m_password, m_entryCredentials})
        w->setEnabled(ras);
    if (ras) {
        m_user->setEnabled(!m_entryCredentials->isChecked());
        m_password->setEnabled(!m_entryCredentials->isChecked());
    }
    if (markModified)
        MarkModified();
}

void CInternetDialupPage::Load(CXmlDoc& doc) {
    const ReplyNode reply = ReadReplyTree(doc);
    QString line, entries;
    bool stored = false;
    for (const ReplyNode& child : reply.children) {
        const QString value = child.Value();
        if (child.tag == "useras")
            m_useRas->setChecked(ReplyNumber(value) != 0);
        else if (child.tag == "onlinemode")
            (value == "1" ? m_online : m_offline)->setChecked(true);
        else if (child.tag == "rasretrytimes")
            m_retries->setText(value.left(1));
        else if (child.tag == "useentryparams")
            m_entryCredentials->setChecked(ReplyNumber(value) != 0);
        else if (child.tag == "rasuser")
            m_user->setText(value);
        else if (child.tag == "rasline")
            line = value;
        else if (child.tag == "raspassword")
            stored = !value.isEmpty();
        else if (child.tag == "allentryname")
            entries = value;
    }
    // The stored password stays on the server; the field holds only a new one.
    m_password->clear();
    m_password->setPlaceholderText(stored ? KitTr("(unchanged)") : QString());
    m_passwordTyped = false;
    m_line->clear();
    QStringList names = entries.split(';', Qt::SkipEmptyParts);
    names.sort();
    m_line->addItems(names);
    m_line->setCurrentIndex(m_line->findText(line, Qt::MatchExactly | Qt::MatchCaseSensitive));
    UpdateControls(false);
    if (m_online->isChecked())
        UpdateOnline();
}

bool CInternetDialupPage::Check() {
    if (!m_offline->isChecked() || !m_useRas->isChecked())
        return true;
    if (m_line->currentIndex() < 0 || m_line->currentText().isEmpty() ||
        (!m_entryCredentials->isChecked() &&
         (m_user->text().isEmpty() || !CInputCheck::HasOnlyMailboxChars(Std(m_user->text()))))) {
        KitMessage(this, 62898, QMessageBox::Warning);
        return false;
    }
    return true;
}

void CInternetDialupPage::WriteBody(CAdminRequest& request) const {
    QString retries = m_retries->text();
    while (retries.startsWith('0'))
        retries.remove(0, 1);
    request.Flag("onlinemode", m_online->isChecked())
        .Flag("useras", m_useRas->isChecked())
        .Text("rasline", m_line->currentIndex() < 0 ? "" : Std(m_line->currentText()))
        .Text("rasuser", Std(m_user->text()));
    if (m_passwordTyped)
        request.Base64Text("raspassword", Std(m_password->text()));
    request.Text("rasretrytimes", retries.isEmpty() ? "0" : Std(retries))
        .Flag("useentryparams", m_entryCredentials->isChecked());
}

CInternetProxyPage::CInternetProxyPage(CInternetParaView* view)
    : CKitSettingsPage(KitString(62783)), m_owner(view) {
    auto* layout = new QVBoxLayout(this);
    m_use = KitCheck(1382, KitTr("Use socks proxy"), this);
    m_type = KitCombo(1383, {KitString(62862), KitString(62863)}, this);
    m_host = KitEdit(1385, 65, KitPlain, this);
    m_port = KitEdit(1384, 5, KitDigits, this);
    m_port->setText("1080");
    m_user = KitEdit(1387, 32767, KitPlain, this);
    m_password = KitEdit(1386, 65, KitPassword, this);
    m_test = KitButton(1369, KitTr("Test Proxy"), this);
    layout->addWidget(m_use);
    auto* form = new QFormLayout;
    form->addRow(KitTr("Socks type"), m_type);
    form->addRow(KitTr("Proxy host"), m_host);
    form->addRow(KitTr("Proxy port"), m_port);
    form->addRow(KitTr("Username"), m_user);
    form->addRow(KitTr("Password"), m_password);
    layout->addLayout(form);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_test);
    layout->addLayout(row);
    layout->addStretch(1);
    WatchControls();
    connect(m_use, &QCheckBox::clicked, this, [this] { UpdateControls(); });
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
    connect(m_password, &QLineEdit::textEdited, this, [this] { m_passwordTyped = true; });
    connect(m_test, &QPushButton::clicked, this, [this] { OnTestProxy(); });
    UpdateControls();
}

void CInternetProxyPage::UpdateControls() {
    const bool on = m_use->isChecked();
    m_type->setEnabled(on);
    m_test->setEnabled(on);
    const int type = m_type->currentIndex();
    m_host->setEnabled(on && type >= 0);
    m_port->setEnabled(on && type >= 0);
    m_user->setEnabled(on && type == 1);
    m_password->setEnabled(on && type == 1);
}

void CInternetProxyPage::Load(CXmlDoc& doc) {
    const ReplyNode reply = ReadReplyTree(doc);
    m_use->setChecked(false);
    m_type->setCurrentIndex(0);
    m_host->clear();
    m_user->clear();
    m_port->setText("1080");
    bool stored = false;
    for (const ReplyNode& child : reply.children) {
        const QString value = child.Value();
        if (child.tag == "userproxy")
            m_use->setChecked(ReplyNumber(value) != 0);
        else if (child.tag == "proxytype")
            m_type->setCurrentIndex(ReplyNumber(value) == 1 ? 1 : 0);
        else if (child.tag == "proxyhost")
            m_host->setText(value);
        else if (child.tag == "proxyport")
            m_port->setText(QString::number(ReplyNumber(value)));
        else if (child.tag == "proxyuser")
            m_user->setText(value);
        else if (child.tag == "proxypass")
            stored = !value.isEmpty();
    }
    m_password->clear();
    m_password->setPlaceholderText(stored ? KitTr("(unchanged)") : QString());
    m_passwordTyped = false;
    UpdateControls();
}

bool CInternetProxyPage::Check() {
    if (!m_use->isChecked())
        return true;
    if (m_host->text().isEmpty() || !CInputCheck::IsMailboxName(Std(m_host->text()), true)) {
        KitMessage(this, 61468, QMessageBox::Warning);
        return false;
    }
    int64_t port = 0;
    if (!KitGetNumber(this, m_port, 1, 65535, port))
        return false;
    if (m_type->currentIndex() == 1 &&
        (m_user->text().isEmpty() || !CInputCheck::HasOnlyMailboxChars(Std(m_user->text())))) {
        KitMessage(this, 62898, QMessageBox::Warning);
        return false;
    }
    return true;
}

void CInternetProxyPage::WriteBody(CAdminRequest& request) const {
    request.Flag("userproxy", m_use->isChecked())
        .Flag("proxytype", m_type->currentIndex() == 1)
        .Text("proxyhost", Std(m_host->text()))
        .Number("proxyport", m_port->text().toULongLong())
        .Text("proxyuser", Std(m_user->text()));
    if (m_passwordTyped)
        request.Base64Text("proxypass", Std(m_password->text()));
}

void CInternetProxyPage::OnTestProxy() {
    if (m_owner->IsModified() && KitMessage(this, 62793, QMessageBox::Information,
                                            QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok)
        m_owner->Apply();
    const std::string text = SendAdminRequest(CAdminRequest(110, 22).Bare());
    if (ReportCommandReply(this, JudgeKitReply(text), 0, 0) != KitReply::Success)
        return;
    if (ReplyNumber(ReadReplyText(text).Text("proxytest")) == 1)
        KitMessage(this, 62775, QMessageBox::Information);
    else
        KitMessage(this, 62776, QMessageBox::Warning);
}

CInternetParaView::CInternetParaView(IViewConnection* connection, QWidget* parent)
    : CKitSettingsView(connection, 1388, 2093, 2094, parent) {
    SetCommands(110, 13, 0, 110, 14, 0);
    AddPage(new CInternetDialupPage);
    AddPage(new CInternetProxyPage(this));
}

void RegisterInternetParaView() {
    KitAddStrings(kStrings);
    RegisterConnectedView(5, [](IViewConnection& c) { return std::make_unique<CInternetParaView>(&c); });
}
