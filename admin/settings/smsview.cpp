#include "admin/settings/smsview.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "admin/client/adminclient.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/settings/commandreply.h"
#include "admin/settings/replytree.h"
#include "common/digests.h"
#include "platform/serialdevices.h"
#include "common/xmldoc.h"

namespace {

const KitStringEntry kStrings[] = {
    {62725, QT_TRANSLATE_NOOP("AdminStrings", "SMS Setting")},
    {62726, QT_TRANSLATE_NOOP("AdminStrings", "User List")},
    {62903, QT_TRANSLATE_NOOP("AdminStrings", "Short Message")},
    {62749, QT_TRANSLATE_NOOP("AdminStrings", "User")},
    {62750, QT_TRANSLATE_NOOP("AdminStrings", "Service Provide")},
    {61263, QT_TRANSLATE_NOOP("AdminStrings", "Name")},
    {61281, QT_TRANSLATE_NOOP("AdminStrings", "Domain")},
    {61264, QT_TRANSLATE_NOOP("AdminStrings", "Full Name")},
    {62777, QT_TRANSLATE_NOOP("AdminStrings", "Company/Department")},
    {62752, QT_TRANSLATE_NOOP("AdminStrings", "Please add a SMS record.")},
    {62753, QT_TRANSLATE_NOOP("AdminStrings", "The service provider field of the SMS can't be empty.")},
    {62731, QT_TRANSLATE_NOOP("AdminStrings", "The host and port of SMS can't be empty.")},
    {62732, QT_TRANSLATE_NOOP("AdminStrings", "The user and password of SMS can't be empty.")},
    {62733,
     QT_TRANSLATE_NOOP("AdminStrings", "The mobile field of the receiving test message can't be empty.")},
    {62728, QT_TRANSLATE_NOOP("AdminStrings", "You have changed the SMS config! Use new config?")},
    {62729, QT_TRANSLATE_NOOP("AdminStrings", "Test message send success.")},
    {62730, QT_TRANSLATE_NOOP("AdminStrings", "Test message send failure.")},
};

const char* kDefaultNotice = "New mail reached. From: %sender%, Subject: %subject%";

std::string Std(const QString& text) {
    return text.toStdString();
}

// Selects the entry equal to the stored value; a value no entry equals is kept as an entry
// of its own, so a save stores it unchanged.
void SelectStored(QComboBox* box, const QString& value) {
    int index = box->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        box->addItem(value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

} // namespace

CSmsGatewayPage::CSmsGatewayPage(CSmsNotifyView* view) : CKitSettingsPage(KitString(62725)), m_owner(view) {
    auto* layout = new QVBoxLayout(this);
    m_active = KitCheck(1129, KitTr("Enable SMS notification when receiving new mail"), this);
    m_maxMessages = KitEdit(1318, 4, KitDigits, this);
    m_maxMessages->setText("0");
    layout->addWidget(m_active);
    auto* limit = new QFormLayout;
    limit->addRow(KitTr("Max. messages"),
                  KitWithNote(m_maxMessages, KitTr("(per user, per day; 0 = unlimited)")));
    layout->addLayout(limit);

    m_mode = new QButtonGroup(this);
    auto* gatewayRadio = KitRadio(1511, KitTr("Using SMS gateway"), this);
    auto* modemRadio = KitRadio(1514, KitTr("Using GSM modem (WAVECOM modem)"), this);
    m_mode->addButton(gatewayRadio, 0);
    m_mode->addButton(modemRadio, 1);
    gatewayRadio->setChecked(true);
    layout->addWidget(gatewayRadio);
    auto* gateway = new QGridLayout;
    m_list = new CKitReportList(1342, this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->SetSortedInsertion(false);
    m_list->AddColumn(KitString(62749), 100);
    m_list->AddColumn(KitString(62750), 100);
    m_provider = KitCombo(1312, {}, this);
    m_host = KitEdit(1313, 64, KitPlain, this);
    m_port = KitEdit(1314, 5, KitDigits, this);
    m_length = KitEdit(1315, 4, KitDigits, this);
    m_user = KitEdit(1316, 64, KitPlain, this);
    m_password = KitEdit(1317, 64, KitPassword, this);
    m_serviceFor = KitEdit(1319, 64, KitPlain, this);
    m_add = KitButton(2069, KitString(KitText::Add), this);
    m_delete = KitButton(2070, KitString(KitText::Delete), this);
    auto* entry = new QFormLayout;
    entry->addRow(KitTr("Service provide"), m_provider);
    entry->addRow(KitTr("Host"), m_host);
    entry->addRow(KitTr("Port"), m_port);
    entry->addRow(KitTr("Message length"), m_length);
    entry->addRow(KitTr("User"), m_user);
    entry->addRow(KitTr("Password"), m_password);
    entry->addRow(KitTr("Service for"), m_serviceFor);
    auto* note = new QLabel(KitTr("The service for is the prefix of the receive mobile. "
                                  "Each prefix split with semicolon(;)"));
    note->setWordWrap(true); // a note, not a caption: it need not make the whole view wider
    entry->addRow(QString(), note);
    gateway->addWidget(m_list, 0, 0, 2, 1);
    gateway->addLayout(entry, 0, 1);
    auto* entryButtons = new QHBoxLayout;
    entryButtons->addStretch(1);
    entryButtons->addWidget(m_add);
    entryButtons->addWidget(m_delete);
    gateway->addLayout(entryButtons, 1, 1);
    layout->addLayout(gateway);

    layout->addWidget(modemRadio);
    m_interface = KitCombo(1512, {}, this); // the server's serial devices
    m_baudRate = KitCombo(
        1513,
        {"1200", "1800", "2400", "3600", "4800", "7200", "9600", "14400", "19200", "28800", "38400", "57600"},
        this);
    m_baudRate->setCurrentText("9600");
    m_modemLength = KitEdit(1320, 4, KitDigits, this);
    m_modemLength->setText("100");
    auto* modem = new QFormLayout;
    modem->addRow(KitTr("Device interface"), m_interface);
    modem->addRow(KitTr("Baud rate"), m_baudRate);
    modem->addRow(KitTr("Message length"), m_modemLength);
    layout->addLayout(modem);

    m_mobile = KitEdit(1194, 32, KitPhone, this);
    m_test = KitButton(1310, KitTr("Send Test Message"), this);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(new QLabel(KitTr("Mobile for receiving test message")));
    testRow->addWidget(m_mobile, 1);
    testRow->addWidget(m_test);
    layout->addLayout(testRow);
    layout->addStretch(1);

    // Only these mark the view modified: the gateway fields merely prepare an Add.
    connect(m_active, &QCheckBox::clicked, this, [this] {
        UpdateEnabled();
        MarkModified();
    });
    connect(m_mode, &QButtonGroup::idClicked, this, [this](int mode) {
        UpdateControlStates(mode);
        MarkModified();
    });
    for (QLineEdit* edit : {m_maxMessages, m_modemLength, m_mobile})
        connect(edit, &QLineEdit::textChanged, this, [this] { MarkModified(); });
    for (QComboBox* box : {m_interface, m_baudRate})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { MarkModified(); });
    connect(m_provider, &QComboBox::activated, this, [this] { ProviderChosen(); });
    connect(m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_list, &QTreeWidget::itemClicked, this, [this] { OnListClick(); });
    connect(m_test, &QPushButton::clicked, this, [this] { OnSendTest(); });
    UpdateEnabled();
}

void CSmsGatewayPage::UpdateControlStates(int mode) {
    const bool gateway = mode != 1 && mode != -1;
    for (QWidget* w : std::initializer_list<QWidget*>{m_list, m_provider, m_host, m_port, m_length, m_user,
                                                      m_password, m_serviceFor, m_delete, m_add})
        w->setEnabled(gateway);
    for (QWidget* w : std::initializer_list<QWidget*>{m_interface, m_baudRate, m_modemLength})
        w->setEnabled(mode == 1);
}

void CSmsGatewayPage::UpdateEnabled() {
    const bool on = m_active->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_maxMessages, m_mobile, m_test})
        w->setEnabled(on);
    for (QAbstractButton* b : m_mode->buttons())
        b->setEnabled(on);
    UpdateControlStates(on ? m_mode->checkedId() : -1);
}

void CSmsGatewayPage::ProviderChosen() {
    const QString name = m_provider->currentText();
    for (const SmsProviderItem& provider : m_providers)
        if (provider.ispname == name) {
            m_isp = provider.isp;
            m_host->setText(provider.host);
            m_port->setText(QString::number(provider.port));
            m_length->setText(QString::number(provider.length));
            return;
        }
}

void CSmsGatewayPage::ClearEntry() {
    m_provider->setCurrentIndex(-1);
    for (QLineEdit* edit : {m_host, m_port, m_length, m_user, m_password, m_serviceFor})
        edit->clear();
    m_password->setPlaceholderText(QString());
}

void CSmsGatewayPage::OnAdd() {
    const QString ispname = m_provider->currentIndex() < 0 ? QString() : m_provider->currentText();
    if (m_isp.isEmpty() || ispname.isEmpty()) {
        KitMessage(this, 62753, QMessageBox::Warning);
        return;
    }
    if (m_host->text().isEmpty() || m_port->text().isEmpty()) {
        KitMessage(this, 62731, QMessageBox::Warning);
        return;
    }
    auto existing = std::find_if(m_gateways.begin(), m_gateways.end(), [&](const SmsGatewayItem& item) {
        return item.ispname == ispname && item.user == m_user->text();
    });
    // An account already listed keeps its password when none is typed.
    if (m_user->text().isEmpty() || (m_password->text().isEmpty() && existing == m_gateways.end())) {
        KitMessage(this, 62732, QMessageBox::Warning);
        return;
    }
    SmsGatewayItem item;
    item.isp = m_isp;
    item.ispname = ispname;
    item.host = m_host->text();
    item.port = m_port->text().toUInt();
    item.length = m_length->text().toUInt();
    item.user = m_user->text();
    item.servicefor = m_serviceFor->text();
    item.newPass = !m_password->text().isEmpty();
    item.pass = m_password->text();
    if (existing != m_gateways.end()) {
        item.passStored = existing->passStored;
        if (!item.newPass) {
            item.newPass = existing->newPass;
            item.pass = existing->pass;
        }
        *existing = item;
    } else {
        m_gateways.push_back(item);
        m_list->InsertRow({item.user, item.ispname});
    }
    ClearEntry();
    MarkModified();
}

void CSmsGatewayPage::OnDelete() {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.size() != 1)
        return;
    QTreeWidgetItem* row = m_list->Row(rows.front());
    const QString user = row->text(0), ispname = row->text(1);
    std::erase_if(m_gateways,
                  [&](const SmsGatewayItem& item) { return item.ispname == ispname && item.user == user; });
    m_list->DeleteRow(rows.front());
    MarkModified();
}

void CSmsGatewayPage::OnListClick() {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.size() != 1)
        return;
    QTreeWidgetItem* row = m_list->Row(rows.front());
    for (const SmsGatewayItem& item : m_gateways)
        if (item.ispname == row->text(1) && item.user == row->text(0)) {
            m_isp = item.isp;
            m_provider->setCurrentIndex(
                m_provider->findText(item.ispname, Qt::MatchExactly | Qt::MatchCaseSensitive));
            m_host->setText(item.host);
            m_port->setText(QString::number(item.port));
            m_length->setText(QString::number(item.length));
            m_user->setText(item.user);
            m_password->clear(); // the stored password is not shown; empty keeps it
            m_password->setPlaceholderText(item.passStored || item.newPass ? KitTr("(unchanged)")
                                                                           : QString());
            m_serviceFor->setText(item.servicefor);
            return;
        }
}

void CSmsGatewayPage::Load(CXmlDoc& doc) {
    const ReplyNode reply = ReadReplyTree(doc);
    m_providers.clear();
    m_gateways.clear();
    m_provider->clear();
    m_list->ClearRows();
    m_interface->clear();
    if (const ReplyNode* devices = reply.Child("serialdevices"))
        for (const ReplyNode* node : devices->All("item"))
            m_interface->addItem(node->Value());
    if (const ReplyNode* providers = reply.Child("smscgisetup"))
        for (const ReplyNode* node : providers->All("item")) {
            m_providers.push_back({node->Text("isp").left(64), node->Text("ispname").left(64),
                                   node->Text("host").left(64),
                                   static_cast<unsigned>(ReplyNumber(node->Text("port"))),
                                   static_cast<unsigned>(ReplyNumber(node->Text("length")))});
            m_provider->addItem(m_providers.back().ispname);
        }
    m_provider->model()->sort(0);
    m_provider->setCurrentIndex(-1);
    if (const ReplyNode* setup = reply.Child("smssetup"))
        for (const ReplyNode& child : setup->children) {
            const QString value = child.Value();
            if (child.tag == "active") {
                m_active->setChecked(ReplyNumber(value) != 0);
            } else if (child.tag == "usetype") {
                m_mode->button(ReplyNumber(value) == 1 ? 1 : 0)->setChecked(true);
            } else if (child.tag == "messagenum") {
                m_maxMessages->setText(value);
            } else if (child.tag == "mobile") {
                m_mobile->setText(value);
            } else if (child.tag == "item") {
                SmsGatewayItem item;
                item.isp = child.Text("isp").left(64);
                item.ispname = child.Text("ispname").left(64);
                item.host = child.Text("host").left(64);
                item.port = static_cast<unsigned>(ReplyNumber(child.Text("port")));
                item.length = static_cast<unsigned>(ReplyNumber(child.Text("length")));
                item.user = child.Text("user").left(64);
                item.servicefor = child.Text("servicefor").left(64);
                item.passStored = !child.Text("pass").isEmpty();
                m_gateways.push_back(item);
                m_list->InsertRow({item.user, item.ispname});
            } else if (child.tag == "modem") {
                for (const ReplyNode& modem : child.children) {
                    if (modem.tag == "interface" && !modem.data.empty()) // "COMn": a serial line
                        SelectStored(m_interface, QString::fromStdString(SerialDevicePath(modem.data)));
                    else if (modem.tag == "baudrate" && !modem.data.empty())
                        SelectStored(m_baudRate, modem.Value());
                    else if (modem.tag == "length")
                        m_modemLength->setText(modem.Value());
                }
            }
        }
    ClearEntry();
    UpdateEnabled();
}

void CSmsGatewayPage::WriteBody(CAdminRequest& request) const {
    request.Flag("active", m_active->isChecked())
        .Number("usetype", m_mode->checkedId() == 1 ? 1 : 0)
        .Text("messagenum", Std(m_maxMessages->text()))
        .Text("mobile", Std(m_mobile->text()));
    for (const SmsGatewayItem& item : m_gateways) {
        request.Open("item")
            .Text("isp", Std(item.isp))
            .Text("ispname", Std(item.ispname))
            .Text("host", Std(item.host))
            .Number("port", item.port)
            .Number("length", item.length)
            .Text("user", Std(item.user));
        if (item.newPass)
            request.Base64Text("pass", Std(item.pass));
        request.Text("servicefor", Std(item.servicefor)).Close();
    }
    request.Open("modem")
        .Text("interface", m_interface->currentIndex() < 0 ? "COM1" : Std(m_interface->currentText()))
        .Text("baudrate", m_baudRate->currentIndex() < 0 ? "9600" : Std(m_baudRate->currentText()))
        .Text("length", Std(m_modemLength->text()))
        .Close();
}

void CSmsGatewayPage::OnSendTest() {
    if (GatewayMode() && m_list->RowCount() == 0) {
        KitMessage(this, 62752, QMessageBox::Warning);
        return;
    }
    if (m_mobile->text().isEmpty()) {
        KitMessage(this, 62733, QMessageBox::Warning);
        return;
    }
    if (m_owner->IsModified() && KitMessage(this, 62728, QMessageBox::Information,
                                            QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok)
        m_owner->SaveChanges();
    const KitReply reply = JudgeKitReply(SendAdminRequest(CAdminRequest(127, 16).Bare()));
    const ReplyNode fields = ReadReplyText(reply.text);
    if (reply.kind != KitReply::Success || fields.Text("queued") != QLatin1String("1")) {
        ReportCommandReply(this, reply, 62729, 62730);
        return;
    }
    // The modem sends from its queue: say so, and whether its device can be used.
    const QString device = fields.Text("device");
    if (fields.Text("deviceopened") == QLatin1String("1"))
        KitMessage(this, KitTr("The test message is queued for the modem; its device %1 opened.").arg(device),
                   QMessageBox::Information);
    else
        KitMessage(
            this,
            KitTr("The test message is queued for the modem, but its device %1 could not be opened (%2). "
                  "It is sent once the device opens.")
                .arg(device, fields.Text("deviceerror")),
            QMessageBox::Warning);
}

CSmsAllowListPage::CSmsAllowListPage(CSmsNotifyView* view)
    : CKitSettingsPage(KitString(62726)), m_owner(view) {
    auto* layout = new QGridLayout(this);
    m_mailbox = KitEdit(1163, 128, KitLowerCase, this);
    m_accounts = new CKitReportList(1060, this);
    m_accounts->AddColumn(KitString(61263), 80);
    m_accounts->AddColumn(KitString(61281), 100);
    m_accounts->AddColumn(KitString(61264), 100);
    m_accounts->AddColumn(KitString(62777), 100);
    m_allow = new QListWidget(this);
    m_allow->setObjectName("1311");
    m_allow->setSortingEnabled(true);
    m_allow->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* add = KitButton(2069, KitTr("Add ->"), this);
    auto* remove = KitButton(2070, KitTr("<- Delete"), this);
    // The two long captions wrap: side by side on one line each they would make the whole
    // window wider than the other views need.
    auto* input = new QLabel(KitTr("Input mailbox (\"*@domain\" means all the mailboxes in this domain)"));
    auto* system = new QLabel(KitTr("Allow to use system settings (Note: all useres when list is empty)"));
    input->setWordWrap(true);
    system->setWordWrap(true);
    layout->addWidget(input, 0, 0);
    layout->addWidget(m_mailbox, 1, 0);
    layout->addWidget(new QLabel(KitTr("Select mailbox")), 2, 0);
    layout->addWidget(m_accounts, 3, 0);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    layout->addLayout(buttons, 3, 1);
    layout->addWidget(system, 2, 2);
    layout->addWidget(m_allow, 3, 2);
    layout->setColumnStretch(0, 3);
    layout->setColumnStretch(2, 2);
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
    static KitSortState sort;
    connect(m_accounts->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_accounts->SortByHeaderClick(column, sort); });
}

void CSmsAllowListPage::Load(CXmlDoc& doc) {
    const ReplyNode reply = ReadReplyTree(doc);
    const ReplyNode* setup = reply.Child("smssetup");
    const QString text = setup ? setup->Text("allowlist") : QString();
    const QString domain = m_owner->MainDomain();
    m_allow->clear();
    for (QString entry : text.split(';', Qt::SkipEmptyParts)) {
        if (!entry.contains('@'))
            entry += "@" + domain;
        m_allow->addItem(entry);
    }
    m_refillAccounts = true;
    if (isVisible())
        FillAccounts();
}

void CSmsAllowListPage::showEvent(QShowEvent* event) {
    CKitSettingsPage::showEvent(event);
    if (m_refillAccounts)
        FillAccounts();
}

void CSmsAllowListPage::FillAccounts() {
    m_refillAccounts = false;
    std::vector<UserItem> users;
    if (CAdminClient().ListUsers(users) != 0)
        return;
    m_accounts->ClearRows();
    const QString mainDomain = m_owner->MainDomain();
    for (const UserItem& user : users) {
        const QString domain = user.domain.empty() ? mainDomain : QString::fromStdString(user.domain);
        if (!m_owner->MaySee(domain))
            continue;
        m_accounts->InsertRow({QString::fromStdString(user.name), domain,
                               QString::fromStdString(user.fullname),
                               QString::fromStdString(user.organizationunit)});
    }
    m_accounts->SortBy(0, true);
}

// Adds an entry unless the same address is listed already (whole addresses, without case).
void CSmsAllowListPage::AddEntry(QString entry, bool& added) {
    if (!entry.contains('@'))
        entry += "@" + m_owner->MainDomain();
    for (int i = 0; i < m_allow->count(); ++i)
        if (m_allow->item(i)->text().compare(entry, Qt::CaseInsensitive) == 0)
            return;
    m_allow->addItem(entry);
    added = true;
}

void CSmsAllowListPage::OnAdd() {
    bool added = false;
    if (!m_mailbox->text().isEmpty()) {
        AddEntry(m_mailbox->text(), added);
        m_mailbox->clear();
    } else {
        for (int row : m_accounts->SelectedRows()) {
            QTreeWidgetItem* item = m_accounts->Row(row);
            AddEntry(item->text(0) + "@" + (item->text(1).isEmpty() ? m_owner->MainDomain() : item->text(1)),
                     added);
        }
    }
    if (added)
        MarkModified();
}

void CSmsAllowListPage::OnDelete() {
    const QList<QListWidgetItem*> selected = m_allow->selectedItems();
    for (QListWidgetItem* item : selected)
        delete item;
    if (!selected.isEmpty())
        MarkModified();
}

void CSmsAllowListPage::WriteBody(CAdminRequest& request) const {
    const QString domain = m_owner->MainDomain();
    QStringList entries;
    for (int i = 0; i < m_allow->count(); ++i) {
        const QString entry = m_allow->item(i)->text();
        const qsizetype at = entry.indexOf('@');
        const bool primary = !entry.startsWith('@') && !entry.startsWith("*@") && at > 0 &&
                             entry.mid(at + 1).compare(domain, Qt::CaseInsensitive) == 0;
        entries << (primary ? entry.left(at) : entry);
    }
    request.Text("allowlist", Std(entries.join(';')));
}

CSmsFormatPage::CSmsFormatPage() : CKitSettingsPage(KitString(62903)) {
    auto* layout = new QVBoxLayout(this);
    m_text = KitMultiEdit(1515, 150, this);
    m_text->setPlainText(kDefaultNotice);
    layout->addWidget(new QLabel(KitTr("Mobile message format ")));
    layout->addWidget(m_text, 1);
    layout->addWidget(new QLabel(KitTr("%sender% - the new message's sender name\n"
                                       "%mailfrom% - the new message's sender email\n"
                                       "%subject% - the new message's subject")));
    WatchControls();
}

void CSmsFormatPage::Load(CXmlDoc& doc) {
    const ReplyNode reply = ReadReplyTree(doc);
    const ReplyNode* setup = reply.Child("smssetup");
    const ReplyNode* format = setup ? setup->Child("msgformat") : nullptr;
    if (format)
        m_text->setPlainText(QString::fromStdString(DecodeBase64Value(format->data)).left(150));
    if (m_text->toPlainText().isEmpty())
        m_text->setPlainText(kDefaultNotice);
}

void CSmsFormatPage::WriteBody(CAdminRequest& request) const {
    request.Base64Text("msgformat", Std(m_text->toPlainText()));
}

CSmsNotifyView::CSmsNotifyView(IViewConnection* connection, QWidget* parent)
    : CKitSettingsView(connection, 1322, 1320, 1321, parent) {
    SetCommands(127, 13, 0, 127, 14, 0);
    m_gateway = new CSmsGatewayPage(this);
    m_allow = new CSmsAllowListPage(this);
    m_format = new CSmsFormatPage;
    AddPage(m_gateway);
    AddPage(m_allow);
    AddPage(m_format);
}

bool CSmsNotifyView::Apply() {
    if (m_gateway->Active() && m_gateway->GatewayMode() && m_gateway->List()->RowCount() == 0) {
        SelectPage(0);
        Message(62752, QMessageBox::Warning);
        return false;
    }
    return CKitSettingsView::Apply();
}

void CSmsNotifyView::BuildSetRequest(CAdminRequest& request) const {
    request.Open("smssetup");
    m_gateway->WriteBody(request);
    m_allow->WriteBody(request);
    m_format->WriteBody(request);
    request.Close();
}

void RegisterSmsNotifyView() {
    KitAddStrings(kStrings);
    RegisterConnectedView(17, [](IViewConnection& c) { return std::make_unique<CSmsNotifyView>(&c); });
}
