#include "admin/mailsettings/filtercombinationdlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "common/strutil.h"

namespace {

constexpr int kContentLimit = 64;

QStringList Captions(const std::vector<FilterChoice>& table, size_t count) {
    QStringList captions;
    for (size_t i = 0; i < count && i < table.size(); ++i)
        captions << KitString(table[i].stringId);
    return captions;
}

} // namespace

CFilterCombinationDlg::CFilterCombinationDlg(QWidget* parent) : CKitDialog(parent) {
    setWindowTitle(KitTr("Filter Combination"));
}

void CFilterCombinationDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(KitTr("Rule list"), this));
    m_list = new CKitReportList(1462, this);
    m_list->SetSortedInsertion(false);
    m_list->AddColumn(KitString(61460), 80);
    m_list->AddColumn(KitString(61461), 120);
    m_list->AddColumn(KitString(61462), 110);
    layout->addWidget(m_list, 1);
    auto* deleteButton = KitButton(1464, KitString(KitText::Delete), this);
    layout->addWidget(deleteButton, 0, Qt::AlignRight);

    auto* detail = new QGroupBox(KitTr("Detail"), this);
    auto* form = new QFormLayout(detail);
    m_keyword = KitCombo(2050, Captions(FilterKeywords(), kConditionKeywords), detail);
    m_type = KitCombo(2051, Captions(FilterTypes(), FilterTypes().size()), detail);
    m_content = KitEdit(2082, kContentLimit, KitPlain, detail);
    m_content->setEnabled(false);
    form->addRow(KitTr("Filter keyword"), m_keyword);
    form->addRow(KitTr("Filter type"), m_type);
    form->addRow(KitTr("Filter content"), m_content);
    auto* addButton = KitButton(1463, KitString(KitText::Add), detail);
    form->addRow(QString(), addButton);
    layout->addWidget(detail);

    auto* relation = new QHBoxLayout;
    relation->addWidget(new QLabel(KitTr("Rule relation"), this));
    m_and = KitRadio(1465, KitTr("and"), this);
    m_or = KitRadio(1072, KitTr("or"), this);
    relation->addWidget(m_and);
    relation->addWidget(m_or);
    relation->addStretch(1);
    layout->addLayout(relation);
    AddOkCancel(layout);

    m_keyword->setCurrentIndex(0);
    m_type->setCurrentIndex(0);
    (m_combination.relation == 0 ? m_and : m_or)->setChecked(true);
    FillList();

    connect(m_type, &QComboBox::currentIndexChanged, this, [this](int) { OnTypeChange(); });
    connect(addButton, &QPushButton::clicked, this, [this] { OnAddCondition(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { OnDeleteCondition(); });
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem*, int) { OnListClick(); });
}

void CFilterCombinationDlg::OnTypeChange() {
    const bool needed = FilterTypeNeedsContent(m_type->currentIndex());
    if (!needed)
        m_content->clear();
    m_content->setEnabled(needed);
}

void CFilterCombinationDlg::FillList() {
    m_list->ClearRows();
    for (const FilterCondition& condition : m_combination.conditions)
        m_list->InsertRow(
            {FilterKeywordCaption(condition.keyword), FilterTypeCaption(condition.type), condition.content});
}

void CFilterCombinationDlg::OnAddCondition() {
    m_combination.relation = m_or->isChecked() ? 1 : 0;
    const int keyword = m_keyword->currentIndex();
    const int type = m_type->currentIndex();
    if (keyword < 0 || type < 0)
        return;
    const QString content = FilterTypeNeedsContent(type) ? m_content->text() : QString();
    if (FilterTypeNeedsContent(type) && content.isEmpty()) {
        KitMessage(this, 62705, QMessageBox::Warning);
        return;
    }
    FilterCondition condition{FilterKeywords()[static_cast<size_t>(keyword)].value,
                              FilterTypes()[static_cast<size_t>(type)].value, content};
    for (const FilterCondition& present : m_combination.conditions)
        if (EqualsNoCase(present.keyword, condition.keyword) && EqualsNoCase(present.type, condition.type))
            return;
    m_combination.conditions.push_back(std::move(condition));
    FillList();
}

void CFilterCombinationDlg::OnDeleteCondition() {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.isEmpty() || rows.front() >= static_cast<int>(m_combination.conditions.size()))
        return;
    m_combination.conditions.erase(m_combination.conditions.begin() + rows.front());
    FillList();
}

void CFilterCombinationDlg::OnListClick() {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.size() != 1 || rows.front() >= static_cast<int>(m_combination.conditions.size()))
        return;
    const FilterCondition& condition = m_combination.conditions[static_cast<size_t>(rows.front())];
    const int keyword = FilterKeywordIndex(condition.keyword);
    m_keyword->setCurrentIndex(keyword < kConditionKeywords ? keyword : -1);
    m_type->setCurrentIndex(FilterTypeIndex(condition.type));
    m_content->setText(condition.content);
    const bool needed = FilterTypeNeedsContent(m_type->currentIndex());
    m_content->setEnabled(needed);
}

bool CFilterCombinationDlg::OnOK() {
    m_combination.relation = m_or->isChecked() ? 1 : 0;
    return true;
}
