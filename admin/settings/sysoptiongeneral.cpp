#include "admin/settings/sysoptiongeneral.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/client/adminrequest.h"
#include "admin/client/inputcheck.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/settings/sysoptionview.h"
#include "admin/settings/sysstrings.h"
#include "common/xmldoc.h"

namespace {

struct PathField {
    const char* element;
    const char* label;
    int editId, browseId, titleId, limit;
};

constexpr PathField kPaths[] = {
    {"mailstore", "Mail store path", 2154, 2026, 61495, 128},
    {"mailqueue", "Mail queue path", 2155, 2027, 61496, 128},
    {"mailbackup", "Mail backup path", 2156, 2028, 61654, 128},
    {"netstore", "Network store path", 2157, 2029, 62885, 128},
    {"logpath", "Log file's path", 2158, 2030, 62934, 129},
};

constexpr int kBannerLimit = 64, kReportLimit = 128;
constexpr uint64_t kUnitFactors[] = {1048576, 1024, 1};
constexpr int kUnitDigits[] = {1, 3, 5};

} // namespace

CAdvancedGeneralPage::CAdvancedGeneralPage() : CKitSettingsPage(KitString(61529)) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_banner = KitEdit(1098, kBannerLimit, KitPlain, this);
    m_report = KitEdit(1097, kReportLimit, KitPlain, this);
    form->addRow(KitTr("Service banner"), m_banner);
    form->addRow(KitTr("Send reports to"), m_report);
    layout->addLayout(form);
    auto* grid = new QGridLayout;
    int row = 0;
    for (const PathField& field : kPaths) {
        QLineEdit* edit = KitEdit(field.editId, field.limit, KitPath, this);
        QPushButton* browse = KitButton(field.browseId, KitString(SysText::Browse), this);
        grid->addWidget(new QLabel(KitTr(field.label), this), row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(browse, row, 2);
        const int index = row++;
        connect(browse, &QPushButton::clicked, this, [this, index] { OnBrowse(index); });
        m_paths.push_back(edit);
        m_browse.push_back(browse);
    }
    layout->addLayout(grid);
    auto* note = new QLabel(
        KitTr(
            "Note: \n    1. Directories for mail storage, mail queue, mail backup, network store and log "
            "path "
            "should be different.\n    2. Copy all files of old directory to the new directory.\n    3. Must "
            "Restart the mail server after changed log file's path. "),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* logs = new QFormLayout;
    m_history = KitEdit(1243, 3, KitDigits, this);
    m_history->setText(QStringLiteral("5"));
    m_history->setMaximumWidth(80);
    logs->addRow(KitTr("History log files"),
                 (new CKitUpDown(1244, m_history, 1, 100, false, this))->WithBuddy());
    m_rotate = KitCheck(1352, KitTr("Create a new log file when the file size exceeds"), this);
    m_size = KitEdit(1353, 1, KitDigits, this);
    m_size->setText(QStringLiteral("1"));
    m_size->setMaximumWidth(80);
    m_unit = KitCombo(
        1354, {KitString(KitText::UnitMB), KitString(KitText::UnitKB), KitString(KitText::UnitB)}, this);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(m_rotate);
    sizeRow->addWidget(m_size);
    sizeRow->addWidget(m_unit);
    sizeRow->addStretch(1);
    logs->addRow(sizeRow);
    layout->addLayout(logs);
    layout->addStretch(1);
    WatchControls();
    connect(m_rotate, &QCheckBox::clicked, this, [this] { ShowRotation(); });
    connect(m_size, &QLineEdit::textEdited, this, [this] { m_sizeEdited = true; });
    connect(m_unit, &QComboBox::activated, this, [this] {
        m_sizeEdited = true;
        ApplySizeUnit();
    });
    ShowRotation();
    SetHost({});
}

void CAdvancedGeneralPage::SetHost(const QString& host) {
    const bool local = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                       host == QLatin1String("127.0.0.1");
    for (QPushButton* browse : m_browse)
        browse->setEnabled(local);
}

void CAdvancedGeneralPage::ShowRotation() {
    m_size->setEnabled(m_rotate->isChecked());
    m_unit->setEnabled(m_rotate->isChecked());
}

void CAdvancedGeneralPage::ApplySizeUnit() {
    const int unit = m_unit->currentIndex();
    if (unit >= 0 && unit < 3)
        KitSetLimit(m_size, kUnitDigits[unit]);
}

void CAdvancedGeneralPage::Load(CXmlDoc& reply) {
    IViewConnection* connection = View() ? View()->Connection() : nullptr;
    SetHost(connection ? connection->GetHost() : QString());
    ReadReplySection(reply, "directory", [this](const std::string& tag, const std::string& data) {
        for (size_t i = 0; i < std::size(kPaths); ++i)
            if (tag == kPaths[i].element)
                KitShowText(m_paths[i], QString::fromStdString(data), kPaths[i].limit);
    });
    ReadReplySection(reply, "parameter", [this](const std::string& tag, const std::string& data) {
        const QString text = QString::fromStdString(data);
        if (tag == "servicebanner") {
            KitShowText(m_banner, text, kBannerLimit);
        } else if (tag == "reporttoaddr") {
            KitShowText(m_report, text, kReportLimit);
        } else if (tag == "historylog") {
            const uint64_t history = KitLeadingNumber(text.trimmed());
            m_history->setText(QString::number(history == 0 ? 5 : history));
        } else if (tag == "rotatelogsize") {
            m_rotate->setChecked(KitLeadingNumber(text.trimmed()) != 0);
        } else if (tag == "logsize") {
            const uint64_t size = KitLeadingNumber(text.trimmed());
            int unit = 1;
            uint64_t shown = 0;
            if (size != 0) {
                unit = size % 1048576 == 0 ? 0 : size % 1024 == 0 ? 1 : 2;
                shown = size / kUnitFactors[unit];
            }
            m_storedSize = size;
            m_sizeEdited = false;
            m_unit->setCurrentIndex(unit);
            KitShowText(m_size, QString::number(shown), kUnitDigits[unit]);
        }
    });
    ShowRotation();
}

bool CAdvancedGeneralPage::Store() {
    if (!KitCheckLength(this, m_banner, kBannerLimit) || !KitCheckLength(this, m_report, kReportLimit))
        return false;
    for (size_t i = 0; i < std::size(kPaths); ++i)
        if (!KitCheckLength(this, m_paths[i], kPaths[i].limit))
            return false;
    int64_t history = 0;
    if (!KitGetNumber(this, m_history, 1, 100, history))
        return false;
    m_historyValue = static_cast<int>(history);
    return true;
}

bool CAdvancedGeneralPage::Check() {
    const QString report = m_report->text();
    if (!report.isEmpty() && !CInputCheck::IsMailAddress(report.toStdString())) {
        KitMessage(this, 61465, QMessageBox::Warning);
        return false;
    }
    const QString store = m_paths[0]->text(), queue = m_paths[1]->text();
    if (!store.isEmpty() && !queue.isEmpty() && store.compare(queue, Qt::CaseInsensitive) == 0) {
        KitMessage(this, 62850, QMessageBox::Warning);
        return false;
    }
    return true;
}

void CAdvancedGeneralPage::WriteBody(CAdminRequest& request) const {
    request.Open("directory");
    for (size_t i = 0; i < std::size(kPaths); ++i)
        request.Text(kPaths[i].element, m_paths[i]->text().toStdString());
    request.Close();
    const int unit = m_unit->currentIndex();
    const uint64_t size = m_sizeEdited && unit >= 0 && unit < 3
                              ? KitLeadingNumber(m_size->text()) * kUnitFactors[unit]
                              : m_storedSize;
    request.Open("parameter")
        .Text("servicebanner", m_banner->text().toStdString())
        .Text("reporttoaddr", m_report->text().toStdString())
        .Number("historylog", static_cast<uint64_t>(m_historyValue))
        .Flag("rotatelogsize", m_rotate->isChecked())
        .Number("logsize", size)
        .Close();
}

void CAdvancedGeneralPage::OnBrowse(int index) {
    const QString folder = KitFileDialogs().FolderName(this, KitString(kPaths[index].titleId),
                                                       m_paths[static_cast<size_t>(index)]->text());
    if (!folder.isEmpty())
        m_paths[static_cast<size_t>(index)]->setText(folder);
}
