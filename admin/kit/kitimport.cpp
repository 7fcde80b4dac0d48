#include "admin/kit/kitimport.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

namespace {

struct Choice {
    int id;
    const char* caption;
    char character; // 0: the "other" edit
};

constexpr Choice kComments[] = {{1267, "well sign(#)", '#'},
                                {1268, "excalmatory(!)", '!'},
                                {1269, "percent sign(%)", '%'},
                                {1270, "semicolon(;)", ';'},
                                {1276, "other", 0}};
constexpr Choice kSeparators[] = {{1275, "comma(,)", ','},
                                  {1277, "semicolon(;)", ';'},
                                  {1278, "vertical line(|)", '|'},
                                  {1279, "up arrow(^)", '^'},
                                  {1280, "other", 0}};

QGroupBox* ChoiceGroup(const QString& title, const Choice (&choices)[5], QLineEdit* other,
                       std::vector<QRadioButton*>& buttons, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QGridLayout(box);
    auto* group = new QButtonGroup(box);
    for (int i = 0; i < 5; ++i) {
        QRadioButton* radio = KitRadio(choices[i].id, KitTr(choices[i].caption), box);
        group->addButton(radio, i);
        buttons.push_back(radio);
        layout->addWidget(radio, i, 0);
    }
    layout->addWidget(other, 4, 1);
    return box;
}

int Checked(const std::vector<QRadioButton*>& buttons) {
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked())
            return static_cast<int>(i);
    return 0;
}

} // namespace

CKitImportFilePage::CKitImportFilePage(const QString& caption, int filterId)
    : CKitPage(caption), m_filterId(filterId) {}

void CKitImportFilePage::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    m_path = KitEdit(1266, 128, KitPath, this);
    auto* browse = KitButton(1126, KitTr("Browse..."), this);
    fileRow->addWidget(new QLabel(KitTr("Import file:"), this));
    fileRow->addWidget(m_path, 1);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);
    m_commentEdit = KitEdit(1281, 1, KitPlain, this);
    m_separatorEdit = KitEdit(1282, 1, KitPlain, this);
    auto* groups = new QHBoxLayout;
    groups->addWidget(ChoiceGroup(KitTr("Comment character"), kComments, m_commentEdit, m_comments, this));
    groups->addWidget(
        ChoiceGroup(KitTr("Separator character"), kSeparators, m_separatorEdit, m_separators, this));
    layout->addLayout(groups);
    layout->addStretch(1);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen =
            KitFileDialogs().OpenFileName(this, KitTr("Open"), KitFileFilter(KitString(m_filterId)));
        if (!chosen.isEmpty())
            m_path->setText(chosen.left(m_path->maxLength()));
    });
}

void CKitImportFilePage::ShowValues() {
    m_path->setText(path);
    m_comments[static_cast<size_t>(m_commentChoice)]->setChecked(true);
    m_separators[static_cast<size_t>(m_separatorChoice)]->setChecked(true);
    m_commentEdit->setText(m_otherComment);
    m_separatorEdit->setText(m_otherSeparator);
}

void CKitImportFilePage::StoreValues() {
    if (!IsBuilt())
        return;
    path = m_path->text();
    m_commentChoice = Checked(m_comments);
    m_separatorChoice = Checked(m_separators);
    m_otherComment = m_commentEdit->text();
    m_otherSeparator = m_separatorEdit->text();
}

bool CKitImportFilePage::LeavePage() {
    StoreValues();
    if (path.isEmpty()) {
        KitMessage(this, 61689, QMessageBox::Warning);
        return false;
    }
    const bool otherComment = kComments[m_commentChoice].character == 0;
    const bool otherSeparator = kSeparators[m_separatorChoice].character == 0;
    if (otherComment && m_otherComment.isEmpty()) {
        KitMessage(this, 61690, QMessageBox::Warning);
        return false;
    }
    if (otherSeparator && m_otherSeparator.isEmpty()) {
        KitMessage(this, 61691, QMessageBox::Warning);
        return false;
    }
    comment = otherComment ? m_otherComment[0] : QChar(QLatin1Char(kComments[m_commentChoice].character));
    separator =
        otherSeparator ? m_otherSeparator[0] : QChar(QLatin1Char(kSeparators[m_separatorChoice].character));
    return true;
}

CKitFieldMap::CKitFieldMap(int id, const QString& fileCaption, const QString& targetCaption, QWidget* parent)
    : QTreeWidget(parent) {
    setObjectName(QString::number(id));
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setColumnCount(3);
    setHeaderLabels({QString(), fileCaption, targetCaption});
    header()->setSectionsMovable(false);
    setColumnWidth(0, 32);
    setColumnWidth(1, 160);
    setColumnWidth(2, 160);
}

void CKitFieldMap::Fill(const QStringList& names, const QStringList& captions, int unmatched) {
    clear();
    for (const QString& name : names) {
        auto* item = new QTreeWidgetItem(this);
        item->setText(1, name);
        int match = -1;
        for (int i = 0; i < captions.size(); ++i)
            if (captions[i].compare(name, Qt::CaseInsensitive) == 0) {
                match = i;
                break;
            }
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, match >= 0 ? Qt::Checked : Qt::Unchecked);
        auto* box = new QComboBox(this);
        box->addItems(captions);
        box->setMaxVisibleItems(10);
        box->setCurrentIndex(match >= 0 ? match : unmatched);
        setItemWidget(item, 2, box);
    }
}

bool CKitFieldMap::Checked(int row) const {
    return topLevelItem(row)->checkState(0) == Qt::Checked;
}

void CKitFieldMap::SetChecked(int row, bool checked) {
    topLevelItem(row)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

QComboBox* CKitFieldMap::ChoiceBox(int row) const {
    return static_cast<QComboBox*>(itemWidget(topLevelItem(row), 2));
}

int CKitFieldMap::Choice(int row) const {
    return ChoiceBox(row)->currentIndex();
}

void CKitFieldMap::SetChoice(int row, int index) {
    ChoiceBox(row)->setCurrentIndex(index);
}

void CKitExportDialog::BuildExportForm(int pathCapacity, int filterId, const QString& proposed,
                                       const std::vector<FieldBox>& boxes, const QString& busyText,
                                       const QString& note) {
    auto* layout = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    m_path = KitEdit(1258, pathCapacity, KitPath, this);
    auto* browse = KitButton(1126, KitTr("Browse..."), this);
    fileRow->addWidget(new QLabel(KitTr("Export file:"), this));
    fileRow->addWidget(m_path, 1);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);
    auto* group = new QGroupBox(KitTr("Select fields"), this);
    auto* grid = new QGridLayout(group);
    for (size_t i = 0; i < boxes.size(); ++i) {
        QCheckBox* box = KitCheck(boxes[i].id, KitTr(boxes[i].caption), group);
        box->setChecked(boxes[i].ticked);
        m_fields.push_back(box);
        grid->addWidget(box, static_cast<int>(i) / 3, static_cast<int>(i) % 3);
    }
    layout->addWidget(group);
    if (!note.isEmpty()) {
        auto* label = new QLabel(note, this);
        label->setObjectName(QStringLiteral("exportnote"));
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    m_header = KitCheck(1255, KitTr("The first line is field name in export file"), this);
    m_header->setChecked(true);
    m_utf8 = KitCheck(1563, KitTr("UTF-8 charset for export file"), this);
    layout->addWidget(m_header);
    layout->addWidget(m_utf8);
    auto* busy = new QLabel(busyText, this);
    busy->setObjectName(QStringLiteral("1263"));
    busy->hide();
    layout->addWidget(busy);
    auto* buttons = new QHBoxLayout;
    auto* exportButton = KitButton(1257, KitTr("Export"), this);
    auto* close = KitButton(2, KitTr("Close"), this);
    buttons->addStretch(1);
    buttons->addWidget(exportButton);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(browse, &QPushButton::clicked, this, [this, filterId, proposed] {
        const QString chosen = KitFileDialogs().SaveFileNameProposed(
            this, KitTr("Save As"), KitFileFilter(KitString(filterId)), QString(), proposed);
        if (!chosen.isEmpty())
            m_path->setText(chosen.left(m_path->maxLength()));
    });
    connect(exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
}

QString CKitExportDialog::Utf8Line() const {
    return m_utf8->isChecked() ? QStringLiteral("# utf-8\r\n") : QString();
}

bool CKitExportDialog::HeaderWanted() const {
    return m_header->isChecked();
}
