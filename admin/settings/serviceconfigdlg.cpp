#include "admin/settings/serviceconfigdlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/client/adminrequest.h"
#include "admin/client/inputcheck.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/settings/serviceview.h"
#include "admin/settings/sysstrings.h"
#include "common/xmldoc.h"

namespace {

bool HasLimitsTab(const QString& name) {
    for (const char* limited : {"smtp", "smtpssl", "pop3", "pop3ssl", "imap4", "imap4ssl", "ftp", "ftpssl"})
        if (name.compare(QLatin1String(limited), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A number field: an empty one keeps the value it held, after the platform's prompt.
unsigned ReadNumber(QWidget* parent, QLineEdit* edit, unsigned previous) {
    if (edit->text().trimmed().isEmpty()) {
        KitMessage(parent, KitText::NeedInteger, QMessageBox::Warning);
        return previous;
    }
    return static_cast<unsigned>(std::min<uint64_t>(KitLeadingNumber(edit->text()), UINT32_MAX));
}

// The four fields of an address control, blank ones as 0.
QString DottedAddress(const QString& text) {
    QStringList parts = text.trimmed().split(QLatin1Char('.'));
    QStringList fields;
    for (int i = 0; i < 4; ++i)
        fields << QString::number(i < parts.size() ? std::min<uint64_t>(KitLeadingNumber(parts[i]), 255) : 0);
    return fields.join(QLatin1Char('.'));
}

} // namespace

CServiceIpList::CServiceIpList(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    m_edit = KitEdit(2212, 64, KitPlain, this);
    auto* add = KitButton(2069, KitString(KitText::Add), this);
    add->setAutoDefault(true);
    row->addWidget(m_edit, 1);
    row->addWidget(add);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("2058"));
    m_list->setSortingEnabled(true);
    auto* remove = KitButton(2070, KitString(KitText::Delete), this);
    remove->setAutoDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_list, 1);
    bottom->addWidget(remove, 0, Qt::AlignTop);
    layout->addLayout(row);
    layout->addLayout(bottom);
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
}

void CServiceIpList::SetJoined(const QString& joined) {
    m_list->clear();
    m_list->addItems(joined.split(QLatin1Char(';'), Qt::SkipEmptyParts));
}

QString CServiceIpList::Joined() const {
    QStringList entries;
    for (int i = 0; i < m_list->count(); ++i)
        if (!m_list->item(i)->text().isEmpty())
            entries << m_list->item(i)->text();
    return entries.join(QLatin1Char(';'));
}

void CServiceIpList::OnAdd() {
    const QString text = m_edit->text().trimmed();
    if (text.isEmpty()) {
        m_edit->setFocus();
        return;
    }
    if (!CInputCheck::IsIpAddress(text.toStdString(), false)) {
        KitMessage(this, 62898, QMessageBox::Warning);
        m_edit->setFocus();
        return;
    }
    if (m_list->findItems(text, Qt::MatchFixedString).isEmpty())
        m_list->addItem(text);
    m_edit->clear();
    m_edit->setFocus();
}

void CServiceIpList::OnDelete() {
    if (QListWidgetItem* item = m_list->currentItem())
        delete m_list->takeItem(m_list->row(item));
}

CServiceBasicPage::CServiceBasicPage() : CKitPage(KitString(61542)) {}

bool CServiceBasicPage::IsAdmin() const {
    return m_name.compare(QLatin1String("admin"), Qt::CaseInsensitive) == 0;
}

void CServiceBasicPage::SetValues(const QString& name, const QString& bindIp, const QString& port,
                                  int autorun, unsigned maxClients, unsigned timeout, bool restart) {
    m_name = name;
    m_bindIp = bindIp;
    m_port = port;
    m_autorun = autorun;
    m_maxClients = maxClients;
    m_timeout = timeout;
    m_restart = restart;
}

void CServiceBasicPage::BuildControls() {
    auto* box = new QGroupBox(KitString(61542), this);
    auto* form = new QFormLayout(box);
    m_bindEdit = new CKitIpEdit(2213, box);
    form->addRow(KitTr("Bind IP address"), m_bindEdit);
    form->addRow(QString(), new QLabel(KitTr("0.0.0.0 means all local IP"), box));
    m_portEdit = KitEdit(2134, 5, KitDigits, box);
    auto* defaultPort = KitButton(3, KitTr("Default Port"), box);
    defaultPort->setAutoDefault(true);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(m_portEdit, 1);
    portRow->addWidget(defaultPort);
    form->addRow(KitTr("Port"), portRow);
    m_clientsEdit = KitEdit(1003, 5, KitDigits, box);
    auto* clients =
        new CKitUpDown(1001, m_clientsEdit, IsAdmin() ? 2 : 10, IsAdmin() ? 100 : 1000, false, box);
    form->addRow(KitTr("Max. clients"), clients->WithBuddy());
    m_timeoutEdit = KitEdit(1004, 5, KitDigits, box);
    auto* timeout = new CKitUpDown(1002, m_timeoutEdit, 60, 3600, false, box);
    form->addRow(KitTr("Time out"), KitWithNote(timeout->WithBuddy(), KitTr("seconds")));
    for (QLineEdit* edit : {m_clientsEdit, m_timeoutEdit})
        edit->setMaximumWidth(80);
    m_autorunBox = KitCheck(2214, KitTr("Auto start the service at system startup"), box);
    m_restartBox = KitCheck(2210, KitTr("Restart the service when configuration changed"), box);
    form->addRow(m_autorunBox);
    form->addRow(m_restartBox);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addStretch(1);
    connect(defaultPort, &QPushButton::clicked, this, [this] { OnDefaultPort(); });
}

void CServiceBasicPage::ShowValues() {
    m_bindEdit->setText(m_bindIp);
    m_portEdit->setText(m_port);
    m_clientsEdit->setText(QString::number(m_maxClients));
    m_timeoutEdit->setText(QString::number(m_timeout));
    m_autorunBox->setChecked(m_autorun != 0);
    m_autorunBox->setEnabled(!IsAdmin());
    m_restartBox->setChecked(m_restart);
}

void CServiceBasicPage::StoreValues() {
    if (!IsBuilt())
        return;
    m_bindIp = m_bindEdit->text();
    m_port = m_portEdit->text();
    m_maxClients = ReadNumber(this, m_clientsEdit, m_maxClients);
    m_timeout = ReadNumber(this, m_timeoutEdit, m_timeout);
    m_autorun = m_autorunBox->isChecked() ? 1 : 0;
    m_restart = m_restartBox->isChecked();
}

void CServiceBasicPage::OnDefaultPort() {
    if (m_portEdit)
        m_portEdit->setText(QString::number(DefaultServicePort(m_name)));
}

bool CServiceBasicPage::CheckPort() {
    bool ok = false;
    const int port = m_port.toInt(&ok);
    if (m_port.size() <= 6 && ok && port >= 1 && port <= 65535)
        return true;
    KitMessage(this, 61565, QMessageBox::Critical);
    if (m_portEdit)
        m_portEdit->setFocus();
    return false;
}

void CServiceBasicPage::WriteBody(CAdminRequest& request) const {
    const unsigned low = IsAdmin() ? 2 : 10, high = IsAdmin() ? 100 : 1000;
    request.Text("bindip", DottedAddress(m_bindIp).toStdString())
        .Text("port", m_port.toStdString())
        .Flag("action", m_restart)
        .Flag("autorun", m_autorun != 0)
        .Number("maxconnectnum", std::clamp(m_maxClients, low, high))
        .Number("timeout", std::clamp(m_timeout, 60u, 3600u));
}

CServiceAccessPage::CServiceAccessPage() : CKitPage(KitString(61543)) {}

void CServiceAccessPage::SetValues(int mode, const QString& accessList) {
    m_mode = mode;
    m_list = accessList;
}

void CServiceAccessPage::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    m_modes = new QButtonGroup(this);
    const std::pair<int, const char*> radios[] = {{2197, "Access control disabled"},
                                                  {2196, "Disallow IP addresses listed"},
                                                  {2195, "Allow only IP addresses listed"}};
    int mode = 0;
    for (const auto& [id, caption] : radios) {
        QRadioButton* radio = KitRadio(id, KitTr(caption), this);
        m_modes->addButton(radio, mode++);
        layout->addWidget(radio);
    }
    m_ips = new CServiceIpList(this);
    layout->addWidget(m_ips, 1);
}

void CServiceAccessPage::ShowValues() {
    m_modes->button(m_mode == 0 ? 0 : m_mode == 1 ? 1 : 2)->setChecked(true);
    m_ips->SetJoined(m_list);
}

void CServiceAccessPage::StoreValues() {
    if (!IsBuilt())
        return;
    m_mode = std::max(m_modes->checkedId(), 0);
    m_list = m_ips->Joined();
}

void CServiceAccessPage::WriteBody(CAdminRequest& request) const {
    request.Number("control", m_mode == 0 ? 0 : m_mode == 1 ? 1 : 2).Text("accessip", m_list.toStdString());
}

CServiceLimitsPage::CServiceLimitsPage() : CKitPage(KitString(62848)) {}

void CServiceLimitsPage::SetValues(unsigned perAddress, unsigned perMinute, const QString& unlimited) {
    m_perAddress = perAddress;
    m_perMinute = perMinute;
    m_unlimited = unlimited;
}

void CServiceLimitsPage::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_perAddressEdit = KitEdit(1009, 5, KitDigits, this);
    m_perMinuteEdit = KitEdit(1011, 5, KitDigits, this);
    auto* perAddress = new CKitUpDown(1010, m_perAddressEdit, 0, 500, false, this);
    auto* perMinute = new CKitUpDown(1012, m_perMinuteEdit, 0, 200, false, this);
    form->addRow(KitTr("Max concurrent connections"), KitWithNote(perAddress->WithBuddy(), KitTr("per IP")));
    form->addRow(KitTr("Max. connections"), KitWithNote(perMinute->WithBuddy(), KitTr("per minute, per IP")));
    for (QLineEdit* edit : {m_perAddressEdit, m_perMinuteEdit})
        edit->setMaximumWidth(80);
    layout->addLayout(form);
    layout->addWidget(new QLabel(KitTr("The following IP address(es) are unlimited"), this));
    m_ips = new CServiceIpList(this);
    layout->addWidget(m_ips, 1);
}

void CServiceLimitsPage::ShowValues() {
    m_perAddressEdit->setText(QString::number(m_perAddress));
    m_perMinuteEdit->setText(QString::number(m_perMinute));
    m_ips->SetJoined(m_unlimited);
}

void CServiceLimitsPage::StoreValues() {
    if (!IsBuilt())
        return;
    m_perAddress = ReadNumber(this, m_perAddressEdit, m_perAddress);
    m_perMinute = ReadNumber(this, m_perMinuteEdit, m_perMinute);
    m_unlimited = m_ips->Joined();
}

void CServiceLimitsPage::WriteBody(CAdminRequest& request) const {
    request.Number("maxconnectsperip", m_perAddress)
        .Number("ipconnectspermin", std::min(m_perMinute, 200u))
        .Text("unlimitedip", m_unlimited.toStdString());
}

CServiceConfigDlg::CServiceConfigDlg(const QString& name, QWidget* parent)
    : CKitSheet(KitString(SysText::ServiceConfiguration), parent), m_name(name),
      m_basic(new CServiceBasicPage), m_access(new CServiceAccessPage) {
    AddPage(m_basic);
    AddPage(m_access);
    if (HasLimitsTab(name)) {
        m_limits = new CServiceLimitsPage;
        AddPage(m_limits);
    }
}

void CServiceConfigDlg::LoadService(CXmlDoc& service) {
    QString bindIp, port, accessIp, unlimitedIp;
    long long control = 0, autorun = 0, maxClients = 0, timeout = 0, perAddress = 0, perMinute = 0;
    bool running = false;
    service.ResetPos();
    if (service.FindElem()) {
        while (service.FindChildElem()) {
            const std::string tag = service.GetChildTagName();
            const QString data = QString::fromStdString(service.GetChildData());
            const long long number = data.trimmed().toLongLong();
            if (tag == "bindip")
                bindIp = data;
            else if (tag == "port")
                port = data;
            else if (tag == "accessip")
                accessIp = data;
            else if (tag == "unlimitedip")
                unlimitedIp = data;
            else if (tag == "control")
                control = number;
            else if (tag == "autorun")
                autorun = number;
            else if (tag == "maxconnectnum")
                maxClients = number;
            else if (tag == "timeout")
                timeout = number;
            else if (tag == "maxconnectsperip")
                perAddress = number;
            else if (tag == "ipconnectspermin")
                perMinute = number;
            else if (tag == "status")
                running = number != 0;
        }
    }
    const auto clampUnsigned = [](long long value) {
        return static_cast<unsigned>(std::clamp<long long>(value, 0, UINT32_MAX));
    };
    m_basic->SetValues(m_name, bindIp, port, static_cast<int>(autorun), clampUnsigned(maxClients),
                       clampUnsigned(timeout), running);
    m_access->SetValues(static_cast<int>(control), accessIp);
    if (m_limits)
        m_limits->SetValues(clampUnsigned(perAddress), clampUnsigned(perMinute), unlimitedIp);
}

void CServiceConfigDlg::OnInitDialog() {
    CKitSheet::OnInitDialog();
    // Enter presses only a focused button (Default Port, Add, Delete): an address typed and
    // entered must not close the dialog.
    if (auto* ok = findChild<QPushButton*>(QStringLiteral("1"))) {
        ok->setDefault(false);
        ok->setAutoDefault(false);
    }
}

bool CServiceConfigDlg::OnOK() {
    m_basic->StoreValues();
    m_access->StoreValues();
    if (m_limits)
        m_limits->StoreValues();
    if (m_basic->CheckPort())
        return true;
    SetActivePage(0);
    return false;
}

void CServiceConfigDlg::WriteBody(CAdminRequest& request) const {
    request.Open(m_name.toStdString());
    m_basic->WriteBody(request);
    m_access->WriteBody(request);
    if (m_limits)
        m_limits->WriteBody(request);
    request.Close();
}
