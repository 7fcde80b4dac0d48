#include "admin/monitor/logview.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cstdlib>

#include "admin/client/adminclient.h"
#include "admin/kit/kitstrings.h"
#include "admin/monitor/desktopfiles.h"
#include "common/strutil.h"
#include "platform/codepage.h"

namespace {

struct LogFeature {
    int feature;
    const char* file;
};
constexpr LogFeature kLogFeatures[] = {
    {35, "system.log"}, {36, "smtp.log"},    {37, "smtpssl.log"}, {38, "pop3.log"},    {39, "pop3ssl.log"},
    {40, "imap.log"},   {41, "imapssl.log"}, {42, "queue.log"},   {43, "webmail.log"}, {44, "webmailssl.log"},
    {45, "ftp.log"},    {46, "ftpssl.log"},  {47, "vexo.log"},    {48, "admin.log"},
};

// The number after the last "." as atoi reads it; 0 without a "." or a number.
long long BackupNumber(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? 0 : std::strtoll(name.c_str() + dot + 1, nullptr, 10);
}

QPushButton* AddButton(QHBoxLayout* row, int id, int stringId) {
    auto* button = new QPushButton(KitString(stringId));
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

} // namespace

std::string LogFileOfFeature(int feature) {
    for (const LogFeature& log : kLogFeatures)
        if (log.feature == feature)
            return log.file;
    return {};
}

std::vector<std::string> OrderLogBackups(const std::string& list, const std::string& logFile) {
    std::vector<std::string> backups;
    for (std::string& name : SplitString(list, ";", true))
        if (!EqualsNoCase(name, logFile))
            backups.push_back(std::move(name));
    std::stable_sort(backups.begin(), backups.end(), [](const std::string& a, const std::string& b) {
        return BackupNumber(a) < BackupNumber(b);
    });
    return backups;
}

CLogView::CLogView(IViewConnection* connection, std::string logFile, QWidget* parent)
    : CKitView(connection, parent), m_logFile(std::move(logFile)) {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(KitString(90500), this));
    m_files = new QComboBox(this);
    m_files->setObjectName("1240");
    m_files->setMinimumWidth(190);
    top->addWidget(m_files);
    top->addStretch(1);
    layout->addLayout(top);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName("1239");
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(9);
    m_text->setFont(font);
    layout->addWidget(m_text, 1);
    auto* buttons = new QHBoxLayout;
    connect(AddButton(buttons, 1236, 90501), &QPushButton::clicked, this, [this] { OnEmpty(); });
    connect(AddButton(buttons, 1237, KitText::Delete), &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(AddButton(buttons, 1241, 90502), &QPushButton::clicked, this, [this] { OnOpen(); });
    buttons->addStretch(1);
    connect(AddButton(buttons, 1238, KitText::Refresh), &QPushButton::clicked, this, [this] { Refresh(); });
    layout->addLayout(buttons);
    connect(m_files, &QComboBox::currentIndexChanged, this, [this] { OnSelchangeLogFile(); });
}

std::string CLogView::TempFileName() const {
    return m_logFile.substr(0, m_logFile.find('.')) + "_log.txt";
}

void CLogView::ShowText(const std::string& content) {
    const std::u16string wide = AnsiToUtf16Replacing(content);
    m_text->setPlainText(QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size())));
    m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
}

std::string CLogView::SelectedFile() const {
    return m_files->currentIndex() < 0 ? std::string() : m_files->currentText().toStdString();
}

void CLogView::Refresh() {
    CAdminClient client;
    std::string content, list;
    if (!KitReportListResult(this, client.GetLogFiles(m_logFile, content, list), client))
        return;
    ShowText(content);
    const QSignalBlocker quiet(m_files);
    m_files->clear();
    m_files->addItem(QString::fromStdString(m_logFile));
    for (const std::string& backup : OrderLogBackups(list, m_logFile)) {
        const std::u16string wide = AnsiToUtf16Replacing(backup);
        m_files->addItem(QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size())));
    }
    m_files->setCurrentIndex(0);
}

void CLogView::OnSelchangeLogFile() {
    const std::string file = SelectedFile();
    if (file.empty())
        return;
    CAdminClient client;
    std::string content;
    if (KitReportListResult(this, client.GetLogFile(file, content), client))
        ShowText(content);
}

void CLogView::OnEmpty() {
    const std::string file = SelectedFile();
    if (file.empty())
        return;
    CAdminClient client;
    const int result = client.ClearLogFile(file);
    if (result == CAdminClient::Done)
        m_text->clear();
    else if (result == CAdminClient::Refused) // the server could not empty it: say so
        Message(KitText::OperationFailed, QMessageBox::Critical);
    else
        KitReportListResult(this, result, client);
}

void CLogView::OnDelete() {
    const std::string file = SelectedFile();
    if (file.empty())
        return;
    CAdminClient().DeleteLogFile(file);
    Refresh();
}

void CLogView::OnOpen() {
    const QString text = m_text->toPlainText();
    if (text.isEmpty())
        return;
    const QString path = WritePrivateTempFile(TempFileName(), text.toUtf8().toStdString());
    if (path.isEmpty()) {
        Message(KitString(KitText::FileWriteFailed, QString::fromStdString(TempFileName())),
                QMessageBox::Critical);
        return;
    }
    OpenWithDesktop(this, path);
}
