#include "admin/settings/attachfilter.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/settings/replytree.h"

namespace {

const KitStringEntry kStrings[] = {
    {62786, QT_TRANSLATE_NOOP("AdminStrings", "Filter Type")},
    {62787, QT_TRANSLATE_NOOP("AdminStrings", "Pattern")},
    {62788, QT_TRANSLATE_NOOP("AdminStrings", "Description")},
    {62789, QT_TRANSLATE_NOOP("AdminStrings", "The pattern can't be empty.")},
    {62790, QT_TRANSLATE_NOOP("AdminStrings", "The filter pattern has existed.")},
};

QString TypeText(int type) {
    return type == 0 ? KitTr("File name") : KitTr("MIME Type");
}

bool SameEntry(const AttachFilterItem& a, const AttachFilterItem& b) {
    return (a.type == 0) == (b.type == 0) && a.pattern.compare(b.pattern, Qt::CaseInsensitive) == 0;
}

const char* kHeaderOff = "\u2610";
const char* kHeaderOn = "\u2611";

} // namespace

CAttachFilterDlg::CAttachFilterDlg(const AttachFilterItem& value, bool add, QWidget* parent)
    : CKitDialog(parent), item(value), m_add(add) {
    setWindowTitle(KitTr("Attachment Filter"));
}

void CAttachFilterDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    m_type = KitCombo(2051, {KitTr("File name"), KitTr("MIME Type")}, this);
    m_pattern = KitCombo(1154, {}, this);
    m_pattern->setEditable(true);
    m_pattern->lineEdit()->setMaxLength(32);
    m_description = KitEdit(2149, 64, KitPlain, this);
    m_enable = KitCheck(2137, KitTr("Enable"), this);
    form->addRow(KitTr("Filter type"), m_type);
    form->addRow(KitTr("Filter pattern"), m_pattern);
    form->addRow(KitTr("Description"), m_description);
    form->addRow(QString(), m_enable);
    AddOkCancel(layout);
    m_type->setCurrentIndex(item.type == 0 ? 0 : 1);
    FillSuggestions();
    if (!m_add) {
        m_pattern->setEditText(item.pattern);
        m_description->setText(item.description);
        m_enable->setChecked(item.enable != 0);
    } else {
        m_pattern->setEditText(QString());
    }
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] {
        // A chosen suggestion stays; a typed pattern is cleared.
        const bool chosen = m_pattern->findText(m_pattern->currentText(), Qt::MatchExactly) >= 0;
        const QString text = m_pattern->currentText();
        FillSuggestions();
        m_pattern->setEditText(chosen ? text : QString());
    });
}

void CAttachFilterDlg::FillSuggestions() {
    QStringList suggestions =
        m_type->currentIndex() == 0
            ? QStringList{"*.com", "*.exe", "*.vbs", "*.scr", "*.pif", "*.bat", "*.doc", "*.xls",
                          "*.mov", "*.avi", "*.wav", "*.mid", "*.ini", "*.dll", "*.dat", "*.tmp"}
            : QStringList{"audio/x-wav", "audio/x-midi"};
    suggestions.sort();
    m_pattern->clear();
    m_pattern->addItems(suggestions);
}

bool CAttachFilterDlg::OnOK() {
    const QString pattern = m_pattern->currentText().left(32);
    if (pattern.isEmpty()) {
        KitMessage(this, 62789, QMessageBox::Warning);
        return false;
    }
    item.type = m_type->currentIndex() == 0 ? 0 : 1;
    item.pattern = pattern;
    item.description = m_description->text();
    item.enable = m_enable->isChecked() ? 1 : 0;
    return true;
}

CAttachFilterPage::CAttachFilterPage() : CKitSettingsPage(KitString(62785)) {
    auto* layout = new QVBoxLayout(this);
    m_enable = KitCheck(1129, KitTr("Enable mail attachment filter"), this);
    m_maxCount = KitEdit(1461, 3, KitDigits, this);
    m_maxSize = KitEdit(1509, 6, KitDigits, this);
    m_maxSize->setText("1024");
    layout->addWidget(m_enable);
    auto* form = new QFormLayout;
    form->addRow(KitTr("Max. number of attachment"), KitWithNote(m_maxCount, KitTr("(0 = unlimited)")));
    form->addRow(KitTr("Discarded decoding when the message bytes exceeds "),
                 KitWithNote(m_maxSize, KitTr("KB (0 = unlimited)")));
    layout->addLayout(form);
    m_list =
        new CKitCheckList(1393, {kHeaderOff, KitString(62786), KitString(62787), KitString(62788)}, this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setColumnWidth(0, 32);
    m_list->setColumnWidth(1, 150);
    m_list->setColumnWidth(2, 150);
    m_list->setColumnWidth(3, 200);
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    m_add = KitButton(1390, KitString(KitText::Add), this);
    m_modify = KitButton(1391, KitString(KitText::Modify), this);
    m_delete = KitButton(1392, KitString(KitText::Delete), this);
    buttons->addStretch(1);
    buttons->addWidget(m_add);
    buttons->addWidget(m_modify);
    buttons->addWidget(m_delete);
    layout->addLayout(buttons);
    connect(m_enable, &QCheckBox::clicked, this, [this] { MarkModified(); });
    for (QLineEdit* edit : {m_maxCount, m_maxSize})
        connect(edit, &QLineEdit::textChanged, this, [this] { MarkModified(); });
    connect(m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_modify, &QPushButton::clicked, this, [this] { OnModify(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_list, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this] { OnModify(); });
    connect(m_list, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* cell) {
        if (m_filling || cell->column() != 0)
            return;
        const size_t row = static_cast<size_t>(cell->row());
        if (row < m_entries.size()) {
            m_entries[row].enable = cell->checkState() == Qt::Checked ? 1 : 0;
            MarkModified();
        }
    });
    connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int section) { HeaderClicked(section); });
    UpdateButtons();
}

void CAttachFilterPage::HeaderClicked(int section) {
    if (section != 0)
        return;
    m_headerChecked = !m_headerChecked;
    m_list->horizontalHeaderItem(0)->setText(m_headerChecked ? kHeaderOn : kHeaderOff);
    for (AttachFilterItem& entry : m_entries)
        entry.enable = m_headerChecked ? 1 : 0;
    Fill();
    MarkModified();
}

void CAttachFilterPage::UpdateButtons() {
    const bool one = !m_list->selectedItems().isEmpty();
    m_modify->setEnabled(one);
    m_delete->setEnabled(one);
}

void CAttachFilterPage::Fill() {
    m_filling = true;
    m_list->DeleteAllRows();
    for (const AttachFilterItem& entry : m_entries) {
        const int row =
            m_list->InsertRow({QString(), TypeText(entry.type), entry.pattern, entry.description});
        m_list->SetChecked(row, entry.enable != 0);
    }
    m_filling = false;
    UpdateButtons();
}

void CAttachFilterPage::Load(CXmlDoc& doc) {
    const ReplyNode reply = ReadReplyTree(doc);
    if (const ReplyNode* setup = reply.Child("antivirussetup")) {
        m_enable->setChecked(false);
        m_maxCount->setText("0");
        m_maxSize->setText("1024");
        for (const ReplyNode& child : setup->children) {
            if (child.tag == "attachfilter")
                m_enable->setChecked(ReplyNumber(child.Value()) != 0);
            else if (child.tag == "maxattachnum")
                m_maxCount->setText(child.Value());
            else if (child.tag == "filtermaxsize")
                m_maxSize->setText(child.Value());
        }
    }
    m_entries.clear();
    if (const ReplyNode* list = reply.Child("attachfilefilter"))
        for (const ReplyNode* item : list->All("item"))
            m_entries.push_back({ReplyNumber(item->Text("enable")), ReplyNumber(item->Text("filtertype")),
                                 item->Text("pattern").left(32), item->Text("description").left(64)});
    Fill();
}

void CAttachFilterPage::WriteList(CAdminRequest& request) const {
    request.Open("attachfilefilter");
    for (const AttachFilterItem& entry : m_entries)
        request.Open("item")
            .Number("enable", entry.enable != 0 ? 1 : 0)
            .Text("pattern", entry.pattern.toStdString())
            .Number("filtertype", entry.type != 0 ? 1 : 0)
            .Text("description", entry.description.toStdString())
            .Close();
    request.Close();
}

void CAttachFilterPage::WriteSettings(CAdminRequest& request) const {
    request.Number("attachfilter", m_enable->isChecked() ? 1 : 0)
        .Text("maxattachnum", m_maxCount->text().toStdString())
        .Text("filtermaxsize", m_maxSize->text().toStdString());
}

void CAttachFilterPage::OnAdd() {
    CAttachFilterDlg dialog(AttachFilterItem{}, true, this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    for (const AttachFilterItem& entry : m_entries)
        if (SameEntry(entry, dialog.item)) {
            KitMessage(this, 62790, QMessageBox::Warning);
            return;
        }
    m_entries.push_back(dialog.item);
    Fill();
    MarkModified();
}

void CAttachFilterPage::OnModify() {
    const int row = m_list->currentRow();
    if (m_list->selectedItems().isEmpty() || row < 0 || static_cast<size_t>(row) >= m_entries.size())
        return;
    CAttachFilterDlg dialog(m_entries[static_cast<size_t>(row)], false, this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    m_entries[static_cast<size_t>(row)] = dialog.item;
    Fill();
    MarkModified();
}

void CAttachFilterPage::OnDelete() {
    const int row = m_list->currentRow();
    if (m_list->selectedItems().isEmpty() || row < 0 || static_cast<size_t>(row) >= m_entries.size())
        return;
    if (KitMessage(this, KitText::DeleteConfirm, QMessageBox::Warning,
                   QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    m_entries.erase(m_entries.begin() + row);
    Fill();
    MarkModified();
}

void RegisterAttachFilterStrings() {
    KitAddStrings(kStrings);
}
