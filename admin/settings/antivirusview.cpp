#include "admin/settings/antivirusview.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "admin/client/admintransport.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitstrings.h"
#include "admin/settings/attachfilter.h"
#include "admin/settings/commandreply.h"
#include "admin/settings/replytree.h"
#include "common/xmldoc.h"

namespace {

const KitStringEntry kStrings[] = {
    {61596, QT_TRANSLATE_NOOP("AdminStrings", "Anti-Virus Engine")},
    {62785, QT_TRANSLATE_NOOP("AdminStrings", "Attachment Filter")},
    {61597, QT_TRANSLATE_NOOP("AdminStrings", "Anti-Virus Action")},
    {61628, QT_TRANSLATE_NOOP("AdminStrings", "seconds")},
    {62902, QT_TRANSLATE_NOOP("AdminStrings", "milliseconds")},
    {61598, QT_TRANSLATE_NOOP("AdminStrings", "Anti-Virus execute program path is invalid.")},
    {61599, QT_TRANSLATE_NOOP("AdminStrings", "Anti-Virus command line is invalid.")},
    {61605, QT_TRANSLATE_NOOP("AdminStrings", "The operation failed! Please check the anti-virus setting.")},
    {61606,
     QT_TRANSLATE_NOOP("AdminStrings", "Success! Please view the warning mail in the postmaster mailbox.")},
    {61607,
     QT_TRANSLATE_NOOP("AdminStrings",
                       "You have changed the anti virus engine configuration! Use new configuration?")},
};

const char* Bit(bool on) {
    return on ? "1" : "0";
}

std::string Std(const QString& text) {
    return text.toStdString();
}

// Selects the entry that equals the stored value exactly; a stored value that no entry
// equals is added as an entry of its own, so a save keeps it as it was.
void SelectExactly(QComboBox* box, const QString& value) {
    int index = box->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0 && !value.isEmpty()) {
        box->addItem(value);
        box->model()->sort(0);
        index = box->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    }
    box->setCurrentIndex(index);
}

} // namespace

CAntiVirusEnginePage::CAntiVirusEnginePage(CAntiVirusView* view)
    : CKitSettingsPage(KitString(61596)), m_owner(view) {
    auto* layout = new QVBoxLayout(this);
    m_active = KitCheck(1129, KitTr("Enable scanning message for viruses"), this);
    m_extract = KitCheck(1133, KitTr("Extract the compressed attachment(s)(*.zip, *.rar)"), this);
    m_wait = KitEdit(1506, 6, KitDigits, this);
    m_wait->setText("30");
    m_waitUnit = new QLabel(KitString(61628), this);
    m_waitUnit->setObjectName("1510");
    m_maxSize = KitEdit(1507, 6, KitDigits, this);
    m_maxSize->setText("1024");
    layout->addWidget(m_active);
    layout->addWidget(m_extract);
    auto* limits = new QFormLayout;
    auto* waitRow = new QHBoxLayout;
    waitRow->addWidget(m_wait);
    waitRow->addWidget(m_waitUnit);
    waitRow->addStretch(1);
    limits->addRow(KitTr("Wait for scanning"), waitRow);
    limits->addRow(KitTr("Discarded scanning when the message bytes exceeds "),
                   KitWithNote(m_maxSize, KitTr("KB (0 = unlimited)")));
    layout->addLayout(limits);

    m_method = new QButtonGroup(this);
    auto* commandRadio =
        KitRadio(1152, KitTr("Execute the following anti-virus command-line to perform a scan"), this);
    auto* apiRadio = KitRadio(1151, KitTr("Use the following API to perform a scan"), this);
    auto* watcherRadio = KitRadio(1153, KitTr("Use an anti-virus watcher or firewall"), this);
    m_method->addButton(commandRadio, 0);
    m_method->addButton(apiRadio, 1);
    m_method->addButton(watcherRadio, 2);
    commandRadio->setChecked(true);

    m_products = KitCombo(1125, {}, this);
    m_exePath = KitEdit(1127, 128, KitPath, this);
    m_browse = KitButton(1126, KitTr("Browse..."), this);
    m_commandLine = KitEdit(1128, 256, KitPlain, this);
    m_found = KitEdit(1130, 128, KitPlain, this);
    m_notFound = KitEdit(1131, 128, KitPlain, this);
    auto* command = new QFormLayout;
    command->addRow(KitTr("Anti-virus product name"), m_products);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_exePath, 1);
    pathRow->addWidget(m_browse);
    command->addRow(KitTr("Application directory"), pathRow);
    command->addRow(KitTr("Command line"), m_commandLine);
    command->addRow(QString(), new QLabel(KitTr("%TEMPDIR%: the directory of the files to scan; "
                                                "%REPORTFILE%: the scan report file")));
    command->addRow(KitTr("If virus is found in message"), m_found);
    command->addRow(KitTr("If no virus is found in message"), m_notFound);
    m_apiProducts = KitCombo(1132, {}, this);
    layout->addWidget(commandRadio);
    layout->addLayout(command);
    layout->addWidget(apiRadio);
    auto* api = new QFormLayout;
    api->addRow(KitTr("Anti-virus product name"), m_apiProducts);
    layout->addLayout(api);
    layout->addWidget(watcherRadio);
    m_test = KitButton(1137, KitTr("Send Test Virus Mail"), this);
    auto* testRow = new QHBoxLayout;
    testRow->addStretch(1);
    testRow->addWidget(m_test);
    layout->addLayout(testRow);
    layout->addStretch(1);
    WatchControls();

    connect(m_active, &QCheckBox::clicked, this, [this] { UpdateControls(); });
    connect(m_method, &QButtonGroup::idClicked, this, [this](int id) { SetMethod(id); });
    connect(m_products, &QComboBox::currentIndexChanged, this, [this] { ProductChosen(); });
    connect(m_apiProducts, &QComboBox::currentIndexChanged, this, [this] { ApiChosen(); });
    for (QLineEdit* edit : {m_exePath, m_commandLine, m_found, m_notFound})
        connect(edit, &QLineEdit::textEdited, this, [this] { CopyIntoProduct(); });
    connect(m_browse, &QPushButton::clicked, this, [this] { Browse(); });
    connect(m_test, &QPushButton::clicked, this, [this] { SendTestMail(); });
    UpdateControls();
}

void CAntiVirusEnginePage::UpdateControls() {
    const bool on = m_active->isChecked();
    const int method = Method();
    for (QWidget* w : std::initializer_list<QWidget*>{m_extract, m_maxSize, m_wait, m_test})
        w->setEnabled(on);
    for (QAbstractButton* b : m_method->buttons())
        b->setEnabled(on);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_products, m_browse, m_exePath, m_commandLine, m_found, m_notFound})
        w->setEnabled(on && method == 0);
    m_apiProducts->setEnabled(on && method == 1);
    m_waitUnit->setText(KitString(method == 2 ? 62902 : 61628));
}

void CAntiVirusEnginePage::SetMethod(int method) {
    m_method->button(method)->setChecked(true);
    UpdateControls();
    m_wait->setText(method == 2 ? "300" : "30");
}

void CAntiVirusEnginePage::ProductChosen() {
    if (m_filling)
        return;
    const QString name = m_products->currentText();
    for (const AntiVirusEngineItem& item : m_engines)
        if (item.name == name) {
            m_exePath->setText(item.exepath);
            m_commandLine->setText(item.commandline);
            m_found->setText(item.found);
            m_notFound->setText(item.notfound);
            break;
        }
}

void CAntiVirusEnginePage::ApiChosen() {
    if (m_filling)
        return;
    const QString name = m_apiProducts->currentText();
    for (const AntiVirusApiItem& item : m_apis)
        if (item.name == name) {
            m_apiPath = item.dllpath;
            break;
        }
}

// Each product keeps its own edits until Apply.
void CAntiVirusEnginePage::CopyIntoProduct() {
    if (m_products->currentIndex() < 0)
        return;
    const QString name = m_products->currentText();
    for (AntiVirusEngineItem& item : m_engines)
        if (item.name == name) {
            item.exepath = m_exePath->text().left(256);
            item.commandline = m_commandLine->text().left(256);
            item.found = m_found->text().left(128);
            item.notfound = m_notFound->text().left(128);
        }
}

void CAntiVirusEnginePage::Browse() {
    const QString file = KitFileDialogs().ProgramName(this, KitTr("Browse..."));
    if (file.isEmpty())
        return;
    m_exePath->setText(QFileInfo(file).absoluteFilePath().left(128));
    CopyIntoProduct();
}

void CAntiVirusEnginePage::Load(CXmlDoc& doc) {
    const ReplyNode reply = ReadReplyTree(doc);
    m_owner->SetLoaded();
    m_filling = true;
    m_engines.clear();
    m_apis.clear();
    m_products->clear();
    m_apiProducts->clear();
    if (const ReplyNode* engines = reply.Child("antivirusengine"))
        for (const ReplyNode* item : engines->All("item")) {
            m_engines.push_back({item->Text("name").left(128), item->Text("exepath").left(256),
                                 item->Text("commandline").left(256), item->Text("found").left(128),
                                 item->Text("notfound").left(128)});
            m_products->addItem(m_engines.back().name);
        }
    if (const ReplyNode* apis = reply.Child("antivirusapi"))
        for (const ReplyNode* item : apis->All("item")) {
            m_apis.push_back({item->Text("name").left(128), item->Text("dllpath").left(256)});
            m_apiProducts->addItem(m_apis.back().name);
        }
    m_products->model()->sort(0);
    m_apiProducts->model()->sort(0);
    m_products->setCurrentIndex(-1);
    m_apiProducts->setCurrentIndex(-1);
    bool hasWait = false;
    if (const ReplyNode* setup = reply.Child("antivirussetup"))
        for (const ReplyNode& child : setup->children) {
            const QString value = child.Value();
            if (child.tag == "usetype") {
                const int method = ReplyNumber(value);
                m_method->button(method == 1 || method == 2 ? method : 0)->setChecked(true);
            } else if (child.tag == "nameapi") {
                SelectExactly(m_apiProducts, value);
            } else if (child.tag == "name") {
                SelectExactly(m_products, value);
            } else if (child.tag == "apidllpath") {
                m_apiPath = value;
            } else if (child.tag == "exepath") {
                m_exePath->setText(value);
            } else if (child.tag == "commandline") {
                m_commandLine->setText(value);
            } else if (child.tag == "found") {
                m_found->setText(value);
            } else if (child.tag == "notfound") {
                m_notFound->setText(value);
            } else if (child.tag == "scanmaxsize") {
                m_maxSize->setText(value);
            } else if (child.tag == "waittimeout") {
                m_wait->setText(value);
                hasWait = true;
            } else if (child.tag == "active") {
                m_active->setChecked(ReplyNumber(value) == 1);
            } else if (child.tag == "extractattach") {
                m_extract->setChecked(ReplyNumber(value) == 1);
            }
        }
    m_filling = false;
    UpdateControls();
    if (m_active->isChecked() && !hasWait)
        m_wait->setText(Method() == 2 ? "300" : "30");
}

bool CAntiVirusEnginePage::Check() {
    if (!m_active->isChecked() || Method() != 0)
        return true;
    if (m_commandLine->text().isEmpty()) {
        KitMessage(this, 61599, QMessageBox::Warning);
        return false;
    }
    if (m_exePath->text().isEmpty()) {
        KitMessage(this, 61598, QMessageBox::Warning);
        return false;
    }
    return true;
}

void CAntiVirusEnginePage::WriteBody(CAdminRequest& request) const {
    WriteEngines(request);
}

void CAntiVirusEnginePage::WriteEngines(CAdminRequest& request) const {
    request.Open("antivirusengine");
    for (const AntiVirusEngineItem& item : m_engines)
        request.Open("item")
            .Text("name", Std(item.name))
            .Text("exepath", Std(item.exepath))
            .Text("commandline", Std(item.commandline))
            .Text("found", Std(item.found))
            .Text("notfound", Std(item.notfound))
            .Close();
    request.Close();
}

void CAntiVirusEnginePage::WriteSetup(CAdminRequest& request) const {
    const int method = Method();
    request.Text("active", Bit(m_active->isChecked()))
        .Text("extractattach", Bit(m_extract->isChecked()))
        .Text("scanmaxsize", Std(m_maxSize->text()))
        .Text("waittimeout", Std(m_wait->text()))
        .Number("usetype", method == 1 || method == 2 ? static_cast<uint64_t>(method) : 0)
        .Text("nameapi", m_apiProducts->currentIndex() < 0 ? "" : Std(m_apiProducts->currentText()))
        .Text("apidllpath", Std(m_apiPath))
        .Text("name", m_products->currentIndex() < 0 ? "" : Std(m_products->currentText()))
        .Text("exepath", Std(m_exePath->text()))
        .Text("commandline", Std(m_commandLine->text()))
        .Text("found", Std(m_found->text()))
        .Text("notfound", Std(m_notFound->text()));
}

void CAntiVirusEnginePage::SendTestMail() {
    if (m_owner->IsModified() && KitMessage(this, 61607, QMessageBox::Information,
                                            QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok)
        m_owner->Apply();
    // A reason given instead of "failure" is shown as the server wrote it.
    KitReply reply = JudgeKitReply(SendAdminRequest(CAdminRequest(125, 16).Bare()));
    ReportCommandReply(this, reply, 61606, reply.resultText == "failure" ? 61605 : 0);
}

CAntiVirusActionPage::CAntiVirusActionPage() : CKitSettingsPage(KitString(61597)) {
    auto* layout = new QVBoxLayout(this);
    m_virusNotify = KitCheck(1522, KitTr("Send a warning when the message infected virus"), this);
    m_filterNotify =
        KitCheck(1523, KitTr("Send a warning when the message contains filtered attachment"), this);
    m_sender = KitCheck(1131, KitTr("Bounce a warning message to sender"), this);
    m_postmaster = KitCheck(1135, KitTr("Send a warning message to postmaster"), this);
    m_receiver = KitCheck(1137, KitTr("Send a notification to receiver"), this);
    m_virusNotify->setChecked(true);
    m_filterNotify->setChecked(true);
    m_sender->setChecked(true);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_virusNotify, m_filterNotify, m_sender, m_postmaster, m_receiver})
        layout->addWidget(w);
    // The action group is kept but not offered.
    auto* group = new QGroupBox(KitTr("Action"), this);
    auto* groupLayout = new QVBoxLayout(group);
    m_remove = KitRadio(1130, KitTr("Remove the attachment with virus and resend "), group);
    m_discard = KitRadio(1136, KitTr("Discard the message"), group);
    groupLayout->addWidget(m_remove);
    groupLayout->addWidget(m_discard);
    m_remove->setChecked(true);
    group->hide();
    layout->addWidget(group);
    layout->addStretch(1);
    WatchControls();
}

void CAntiVirusActionPage::Load(CXmlDoc& doc) {
    const ReplyNode reply = ReadReplyTree(doc);
    const ReplyNode* setup = reply.Child("antivirussetup");
    if (!setup)
        return;
    for (const ReplyNode& child : setup->children) {
        const bool on = ReplyNumber(child.Value()) == 1;
        if (child.tag == "action") {
            m_discard->setChecked(on);
            m_remove->setChecked(!on);
        } else if (child.tag == "notifypostmaster") {
            m_postmaster->setChecked(on);
        } else if (child.tag == "notifysender") {
            m_sender->setChecked(on);
        } else if (child.tag == "notifyreceiver") {
            m_receiver->setChecked(on);
        } else if (child.tag == "antivirusnotify") {
            m_virusNotify->setChecked(on);
        } else if (child.tag == "filterattachnotify") {
            m_filterNotify->setChecked(on);
        }
    }
}

void CAntiVirusActionPage::WriteBody(CAdminRequest& request) const {
    request.Text("antivirusnotify", Bit(m_virusNotify->isChecked()))
        .Text("filterattachnotify", Bit(m_filterNotify->isChecked()))
        .Text("notifypostmaster", Bit(m_postmaster->isChecked()))
        .Text("notifysender", Bit(m_sender->isChecked()))
        .Text("notifyreceiver", Bit(m_receiver->isChecked()))
        .Text("action", Bit(m_discard->isChecked()));
}

CAntiVirusView::CAntiVirusView(IViewConnection* connection, QWidget* parent)
    : CKitSettingsView(connection, 1134, 1132, 1133, parent) {
    SetCommands(125, 13, 0, 125, 14, 0);
    m_engine = new CAntiVirusEnginePage(this);
    m_filter = new CAttachFilterPage;
    m_action = new CAntiVirusActionPage;
    AddPage(m_engine);
    AddPage(m_filter);
    AddPage(m_action);
    SetCheckOrder({0});
    Tabs()->setEnabled(false);
}

void CAntiVirusView::Refresh() {
    m_loaded = false;
    CKitSettingsView::Refresh();
    Tabs()->setEnabled(m_loaded);
    if (!m_loaded)
        ClearModified();
}

bool CAntiVirusView::Apply() {
    if (!m_loaded)
        return false;
    return CKitSettingsView::Apply();
}

void CAntiVirusView::BuildSetRequest(CAdminRequest& request) const {
    m_engine->WriteEngines(request);
    m_filter->WriteList(request);
    request.Open("antivirussetup");
    m_engine->WriteSetup(request);
    m_filter->WriteSettings(request);
    m_action->WriteBody(request);
    request.Close();
}

// The server says why it refused a scanner path, and warns when the scanner
// it saved cannot scan a clean message: both are shown as written.
bool CAntiVirusView::ReportSetReply(const KitReply& reply) {
    if (reply.kind == KitReply::Failure && !reply.resultText.empty() && reply.resultText != "failure") {
        SelectPage(0);
        KitMessage(this, QString::fromStdString(reply.resultText), QMessageBox::Warning);
        return false;
    }
    if (!CKitSettingsView::ReportSetReply(reply))
        return false;
    CXmlDoc doc;
    if (OpenKitReply(reply.text, doc) && doc.FindChildElem("warning"))
        KitMessage(this, QString::fromStdString(doc.GetChildData()), QMessageBox::Warning);
    return true;
}

void RegisterAntiVirusView() {
    KitAddStrings(kStrings);
    RegisterAttachFilterStrings();
    RegisterConnectedView(16, [](IViewConnection& c) { return std::make_unique<CAntiVirusView>(&c); });
}
