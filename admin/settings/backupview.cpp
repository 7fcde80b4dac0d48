#include "admin/settings/backupview.h"

#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <ctime>

#include "admin/client/admintransport.h"
#include "admin/client/inputcheck.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/settings/commandreply.h"
#include "admin/settings/replytree.h"
#include "common/xmldoc.h"

namespace {

const KitStringEntry kStrings[] = {
    {61655, QT_TRANSLATE_NOOP("AdminStrings", "Mail Backup")},
    {61656, QT_TRANSLATE_NOOP("AdminStrings", "Data Backup ")},
    {61625, QT_TRANSLATE_NOOP("AdminStrings", "days")},
    {61657, QT_TRANSLATE_NOOP("AdminStrings", "weeks")},
    {61658, QT_TRANSLATE_NOOP("AdminStrings", "months")},
    {62858, QT_TRANSLATE_NOOP("AdminStrings", "%Y-%m")},
    {62859, QT_TRANSLATE_NOOP("AdminStrings", "%Y-%m-%d")},
    {62860, QT_TRANSLATE_NOOP("AdminStrings", "%d")},
    {62861, QT_TRANSLATE_NOOP("AdminStrings", "%m-%d")},
    {62892, QT_TRANSLATE_NOOP("AdminStrings", "Filename")},
    {62893, QT_TRANSLATE_NOOP("AdminStrings", "Last Modify Time")},
    {61465, QT_TRANSLATE_NOOP("AdminStrings", "Mail format is not available.")},
    {61659, QT_TRANSLATE_NOOP("AdminStrings", "The frequency can't be empty when auto backup enabled.")},
    {61660, QT_TRANSLATE_NOOP("AdminStrings", "Please select one backup file.")},
    {61661, QT_TRANSLATE_NOOP("AdminStrings", "Backup of the system data completed successfully.")},
    {61662, QT_TRANSLATE_NOOP("AdminStrings", "Backup of the system data failed to complete.")},
    {61663, QT_TRANSLATE_NOOP("AdminStrings", "Restore of the backup file completed successfully.")},
    {61664, QT_TRANSLATE_NOOP("AdminStrings", "Failed to restore the backup file.")},
    {61665, QT_TRANSLATE_NOOP("AdminStrings", "Deleted the backup file successfully.")},
    {61666, QT_TRANSLATE_NOOP("AdminStrings", "Failed to delete the backup file.")},
    {90900,
     QT_TRANSLATE_NOOP("AdminStrings",
                       "Restore the backup file %1? The server's current data are replaced by the backup.")},
    {90901, QT_TRANSLATE_NOOP("AdminStrings", "Delete the backup file %1? It cannot be recovered.")},
};

const int kDays = 0, kWeeks = 1, kMonths = 2;
const int kUnitDays[] = {1, 7, 30};

std::string Std(const QString& text) {
    return text.toStdString();
}

QComboBox* FormatBox(QWidget* parent) {
    QStringList formats{KitString(62858), KitString(62859), KitString(62860), KitString(62861)};
    formats.sort();
    QComboBox* box = KitCombo(1227, formats, parent);
    box->setEditable(true);
    box->lineEdit()->setMaxLength(32);
    box->setCurrentIndex(0);
    return box;
}

// The preview follows the format box: at once for a chosen suggestion, on leaving for a typed one.
void LinkPreview(QComboBox* format, QLineEdit* preview) {
    auto update = [format, preview] {
        preview->setText(ExpandBackupFormat(format->currentText(), QDateTime::currentDateTime()));
    };
    QObject::connect(format, &QComboBox::activated, preview, update);
    QObject::connect(format->lineEdit(), &QLineEdit::editingFinished, preview, update);
    update();
}

// The date order of the system's locale: 0 month first, 1 day first, 2 year first.
int LocaleDateOrder() {
    const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    for (const QChar c : format) {
        if (c == 'M')
            return 0;
        if (c == 'd')
            return 1;
        if (c == 'y')
            return 2;
    }
    return 2;
}

} // namespace

QString ExpandBackupFormat(const QString& format, const QDateTime& when) {
    const time_t seconds = static_cast<time_t>(when.toSecsSinceEpoch());
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[256] = {};
    const std::string pattern = format.toStdString();
    if (pattern.empty() || std::strftime(buffer, sizeof buffer, pattern.c_str(), &local) == 0)
        return {};
    return QString::fromLocal8Bit(buffer).left(64);
}

QList<QStringList> BackupFileRows(const QString& list, int dateOrder) {
    const char* pattern = dateOrder == 0 ? "MM/dd/yyyy" : dateOrder == 1 ? "dd/MM/yyyy" : "yyyy/MM/dd";
    QList<QStringList> rows;
    for (const QString& entry : list.split(';', Qt::SkipEmptyParts)) {
        const qsizetype colon = entry.indexOf(':');
        if (colon < 0) {
            rows.append({entry, "--"});
            continue;
        }
        const QDateTime when = QDateTime::fromSecsSinceEpoch(entry.mid(colon + 1).toLongLong());
        rows.append({entry.left(colon), when.toString(pattern)});
    }
    return rows;
}

CMailBackupPage::CMailBackupPage(CSystemBackupView* view) : CKitSettingsPage(KitString(61655)) {
    auto* layout = new QVBoxLayout(this);
    m_enable = KitCheck(1168, KitTr("Activate real-time mail backup"), this);
    m_local = KitCheck(1224, KitTr("Local mail - all mail sent to domains in this mail system"), this);
    m_remote = KitCheck(1172, KitTr("Remote mail - all mail sent to domains outside this mail system"), this);
    m_toMailbox = KitRadio(1225, KitTr("Backup to mailbox"), this);
    m_toFolder = KitRadio(1226, KitTr("Backup to folder"), this);
    m_toMailbox->setChecked(true);
    m_localTo = KitEdit(1170, 128, KitLowerCase | KitPath, this);
    m_remoteTo = KitEdit(1169, 128, KitLowerCase | KitPath, this);
    m_format = FormatBox(this);
    m_preview = KitEdit(1228, 64, KitReadOnly, this);
    m_byAddress = KitCheck(1448, KitTr("Create separate folders based on to/from mail addresses"), this);
    m_bySendRecv =
        KitCheck(1449, KitTr("Create separate folders based on whether the mail was sent or received"), this);
    auto* path = KitButton(1504, KitTr("Set Backup Path"), this);
    layout->addWidget(m_enable);
    layout->addWidget(m_local);
    layout->addWidget(m_remote);
    layout->addWidget(m_toMailbox);
    auto* mailbox = new QFormLayout;
    mailbox->addRow(KitTr("Backup local mail to"), m_localTo);
    mailbox->addRow(KitTr("Backup remote mail to"), m_remoteTo);
    layout->addLayout(mailbox);
    layout->addWidget(m_toFolder);
    auto* folder = new QFormLayout;
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel("%backup/"));
    formatRow->addWidget(m_format, 1);
    folder->addRow(KitTr("Folder name"), formatRow);
    folder->addRow(QString(), m_preview);
    layout->addLayout(folder);
    layout->addWidget(new QLabel(KitTr("%Y - year   %b - month name\n%m - month number(01-12)\n"
                                       "%d - day (01-31) %w - weekday(0-6)\n%W - week of year (00-53)")));
    layout->addWidget(m_byAddress);
    layout->addWidget(m_bySendRecv);
    auto* pathRow = new QHBoxLayout;
    pathRow->addStretch(1);
    pathRow->addWidget(path);
    layout->addLayout(pathRow);
    layout->addStretch(1);
    LinkPreview(m_format, m_preview);
    WatchControls();
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(m_enable), static_cast<QAbstractButton*>(m_toMailbox),
          static_cast<QAbstractButton*>(m_toFolder)})
        connect(button, &QAbstractButton::clicked, this, [this] { UpdateControls(); });
    connect(path, &QPushButton::clicked, view, [view] { view->ShowBackupPath(); });
    UpdateControls();
}

void CMailBackupPage::UpdateControls() {
    const bool on = m_enable->isChecked();
    const bool folder = m_toFolder->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_local, m_remote, m_toMailbox, m_toFolder})
        w->setEnabled(on);
    m_localTo->setEnabled(on && !folder);
    m_remoteTo->setEnabled(on && !folder);
    for (QWidget* w : std::initializer_list<QWidget*>{m_format, m_preview, m_byAddress, m_bySendRecv})
        w->setEnabled(on && folder);
}

void CMailBackupPage::Load(CXmlDoc& doc) {
    const ReplyNode reply = ReadReplyTree(doc);
    const ReplyNode* mail = reply.Child("mailbackup");
    if (!mail)
        return;
    for (const ReplyNode& child : mail->children) {
        const bool on = ReplyNumber(child.Value()) != 0;
        if (child.tag == "enablemailbackup")
            m_enable->setChecked(on);
        else if (child.tag == "localbackup")
            m_local->setChecked(on);
        else if (child.tag == "remotebackup")
            m_remote->setChecked(on);
        else if (child.tag == "subfolderbyaddress")
            m_byAddress->setChecked(on);
        else if (child.tag == "subfolderbysendrecv")
            m_bySendRecv->setChecked(on);
        else if (child.tag == "backupto")
            (ReplyNumber(child.Value()) == 1 ? m_toFolder : m_toMailbox)->setChecked(true);
        else if (child.tag == "localbackupto")
            m_localTo->setText(child.Value());
        else if (child.tag == "remotebackupto")
            m_remoteTo->setText(child.Value());
        else if (child.tag == "backuptofolder") {
            m_format->setEditText(child.Value().left(32));
            m_preview->setText(ExpandBackupFormat(m_format->currentText(), QDateTime::currentDateTime()));
        }
    }
    UpdateControls();
}

bool CMailBackupPage::CheckAddresses() {
    if (m_toFolder->isChecked())
        return true;
    for (QLineEdit* edit : {m_localTo, m_remoteTo})
        if (!edit->text().isEmpty() && !CInputCheck::IsMailAddress(Std(edit->text()))) {
            KitMessage(this, 61465, QMessageBox::Warning);
            edit->setFocus();
            return false;
        }
    return true;
}

void CMailBackupPage::WriteBody(CAdminRequest& request) const {
    request.Open("mailbackup")
        .Flag("enablemailbackup", m_enable->isChecked())
        .Flag("localbackup", m_local->isChecked())
        .Flag("remotebackup", m_remote->isChecked())
        .Flag("backupto", m_toFolder->isChecked())
        .Text("localbackupto", Std(m_localTo->text()))
        .Text("remotebackupto", Std(m_remoteTo->text()))
        .Text("backuptofolder", Std(m_format->currentText()))
        .Flag("subfolderbyaddress", m_byAddress->isChecked())
        .Flag("subfolderbysendrecv", m_bySendRecv->isChecked())
        .Close();
}

CDataBackupPage::CDataBackupPage(CSystemBackupView* view) : CKitSettingsPage(KitString(61656)) {
    auto* layout = new QVBoxLayout(this);
    m_config = KitRadio(1230, KitTr("Backup system config and user database (Recommend)"), this);
    m_all = KitRadio(1231, KitTr("Backup all data: system config, user database and mail store"), this);
    m_config->setChecked(true);
    m_format = FormatBox(this);
    m_preview = KitEdit(1228, 64, KitReadOnly, this);
    m_files = new CKitReportList(1233, this);
    m_files->setSelectionMode(QAbstractItemView::SingleSelection);
    m_files->SetSortedInsertion(false);
    m_files->AddColumn(KitString(62892), 140);
    m_files->AddColumn(KitString(62893), 120);
    auto* backup = KitButton(1234, KitTr("Backup"), this);
    auto* restore = KitButton(1235, KitTr("Restore"), this);
    auto* remove = KitButton(1236, KitString(KitText::Delete), this);
    m_auto = KitCheck(1187, KitTr("Auto backup"), this);
    m_frequency = KitEdit(1188, 3, KitDigits, this);
    m_frequency->setText("7");
    m_frequency->setMaximumWidth(60);
    m_unit = KitCombo(1189, {KitString(61625), KitString(61657), KitString(61658)}, this);
    auto* path = KitButton(1504, KitTr("Set Backup Path"), this);

    layout->addWidget(m_config);
    layout->addWidget(m_all);
    auto* form = new QFormLayout;
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel("%backup/"));
    formatRow->addWidget(m_format, 1);
    form->addRow(KitTr("Backup filename"), formatRow);
    form->addRow(QString(), m_preview);
    layout->addLayout(form);
    layout->addWidget(new QLabel(KitTr("Backup file list")));
    auto* filesRow = new QHBoxLayout;
    filesRow->addWidget(m_files, 1);
    auto* fileButtons = new QVBoxLayout;
    fileButtons->addWidget(backup);
    fileButtons->addWidget(restore);
    fileButtons->addWidget(remove);
    fileButtons->addStretch(1);
    filesRow->addLayout(fileButtons);
    layout->addLayout(filesRow, 1);
    auto* autoRow = new QHBoxLayout;
    autoRow->addWidget(m_auto);
    autoRow->addWidget(new QLabel(KitTr("Frequency")));
    autoRow->addWidget(m_frequency);
    autoRow->addWidget(m_unit);
    autoRow->addWidget(new QLabel(KitTr("(Execute at 0:00)")));
    autoRow->addStretch(1);
    autoRow->addWidget(path);
    layout->addLayout(autoRow);
    LinkPreview(m_format, m_preview);
    WatchControls();
    connect(m_auto, &QCheckBox::clicked, this, [this](bool on) {
        m_frequency->setEnabled(on);
        m_unit->setEnabled(on);
    });
    connect(backup, &QPushButton::clicked, this, [this] { OnBackup(); });
    connect(restore, &QPushButton::clicked, this, [this] { OnRestore(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(path, &QPushButton::clicked, view, [view] { view->ShowBackupPath(); });
    m_frequency->setEnabled(false);
    m_unit->setEnabled(false);
}

void CDataBackupPage::Load(CXmlDoc& doc) {
    const ReplyNode reply = ReadReplyTree(doc);
    const ReplyNode* data = reply.Child("databackup");
    if (!data)
        return;
    for (const ReplyNode& child : data->children) {
        if (child.tag == "enabledatabackup") {
            m_auto->setChecked(ReplyNumber(child.Value()) != 0);
        } else if (child.tag == "backuptype") {
            (ReplyNumber(child.Value()) == 1 ? m_all : m_config)->setChecked(true);
        } else if (child.tag == "backupfilename") {
            m_format->setEditText(child.Value().left(32));
            m_preview->setText(ExpandBackupFormat(m_format->currentText(), QDateTime::currentDateTime()));
        } else if (child.tag == "intervaltime") {
            const long long days = child.Value().toLongLong();
            const int unit = days == 0 ? kDays : days % 30 == 0 ? kMonths : days % 7 == 0 ? kWeeks : kDays;
            m_frequency->setText(QString::number(days / kUnitDays[unit]));
            m_unit->setCurrentIndex(unit);
        } else if (child.tag == "backupfilelist") {
            m_fileList = child.Value();
            FillFileList();
        }
    }
    m_frequency->setEnabled(m_auto->isChecked());
    m_unit->setEnabled(m_auto->isChecked());
}

void CDataBackupPage::FillFileList() {
    m_files->ClearRows();
    for (const QStringList& row : BackupFileRows(m_fileList, LocaleDateOrder()))
        m_files->InsertRow(row);
}

bool CDataBackupPage::CheckFrequency() {
    if (m_auto->isChecked() && m_frequency->text().toLongLong() <= 0) {
        KitMessage(this, 61659, QMessageBox::Warning);
        return false;
    }
    return true;
}

// The time of the last automatic backup is the server's own and is not sent back.
void CDataBackupPage::WriteBody(CAdminRequest& request) const {
    const uint64_t days = static_cast<uint64_t>(m_frequency->text().toLongLong()) *
                          kUnitDays[std::max(0, m_unit->currentIndex())];
    request.Open("databackup")
        .Flag("enabledatabackup", m_auto->isChecked())
        .Flag("backuptype", m_all->isChecked())
        .Text("backupfilename", Std(m_format->currentText()))
        .Number("intervaltime", days)
        .Close();
}

QString CDataBackupPage::SelectedFile() {
    const QList<int> rows = m_files->SelectedRows();
    const QString name = rows.size() == 1 ? m_files->Row(rows.front())->text(0) : QString();
    if (name.isEmpty())
        KitMessage(this, 61660, QMessageBox::Information);
    return name;
}

void CDataBackupPage::OnBackup() {
    CAdminRequest request(115, 10);
    request.Flag("backuptype", m_all->isChecked()).Text("backupfilename", Std(m_format->currentText()));
    const std::string text = SendAdminRequest(request.Bare());
    if (ReportCommandReply(this, JudgeKitReply(text), 0, 61662) != KitReply::Success)
        return;
    const ReplyNode tree = ReadReplyText(text);
    if (const ReplyNode* list = tree.Child("backupfilelist")) {
        m_fileList = list->Value();
        FillFileList();
    }
    KitMessage(this, 61661, QMessageBox::Information);
}

void CDataBackupPage::OnRestore() {
    const QString name = SelectedFile();
    if (name.isEmpty() || !KitConfirmWarning(this, KitString(90900, name)))
        return;
    CAdminRequest request(115, 12);
    request.Text("backupfilename", Std(name));
    ReportCommandReply(this, JudgeKitReply(SendAdminRequest(request.Bare())), 61663, 61664);
}

void CDataBackupPage::OnDelete() {
    const QString name = SelectedFile();
    if (name.isEmpty() || !KitConfirmWarning(this, KitString(90901, name)))
        return;
    CAdminRequest request(115, 11);
    request.Text("backupfilename", Std(name));
    if (ReportCommandReply(this, JudgeKitReply(SendAdminRequest(request.Bare())), 0, 61666) !=
        KitReply::Success)
        return;
    m_files->DeleteRow(m_files->SelectedRows().front());
    KitMessage(this, 61665, QMessageBox::Information);
}

CSystemBackupView::CSystemBackupView(IViewConnection* connection, QWidget* parent)
    : CKitSettingsView(connection, 1229, 1016, 1031, parent) {
    SetCommands(115, 13, 0, 115, 14, 0);
    m_mail = new CMailBackupPage(this);
    m_data = new CDataBackupPage(this);
    AddPage(m_mail);
    AddPage(m_data);
}

bool CSystemBackupView::Apply() {
    if (!m_mail->CheckAddresses() || !m_data->CheckFrequency())
        return false;
    return CKitSettingsView::Apply();
}

void CSystemBackupView::BuildSetRequest(CAdminRequest& request) const {
    m_mail->WriteBody(request);
    m_data->WriteBody(request);
}

void CSystemBackupView::ShowBackupPath() {
    if (m_connection)
        m_connection->SelectFeaturePage(11, 0); // the folders are on the first page
}

void RegisterSystemBackupView() {
    KitAddStrings(kStrings);
    RegisterConnectedView(18, [](IViewConnection& c) { return std::make_unique<CSystemBackupView>(&c); });
}
