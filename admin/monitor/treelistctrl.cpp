#include "admin/monitor/treelistctrl.h"

#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>

namespace {

bool IsDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The end of the run that starts at `at`: digits or not.
qsizetype RunEnd(const QString& text, qsizetype at, bool digits) {
    while (at < text.size() && IsDigit(text[at]) == digits)
        ++at;
    return at;
}

// Two runs of digits by value: leading zeros dropped, then the longer is larger.
int CompareNumbers(QStringView a, QStringView b) {
    while (a.size() > 1 && a.front() == QLatin1Char('0'))
        a = a.mid(1);
    while (b.size() > 1 && b.front() == QLatin1Char('0'))
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

int Sign(int value) {
    return (value > 0) - (value < 0);
}

} // namespace

int CompareNatural(const QString& a, const QString& b) {
    // Both texts are read as text, number, text, number ... (the first text may be empty),
    // so runs of one kind always meet runs of the same kind.
    qsizetype i = 0, j = 0;
    bool digits = false;
    while (i < a.size() && j < b.size()) {
        const qsizetype endA = RunEnd(a, i, digits), endB = RunEnd(b, j, digits);
        const QStringView runA = QStringView(a).mid(i, endA - i), runB = QStringView(b).mid(j, endB - j);
        const int order = digits ? CompareNumbers(runA, runB) : runA.compare(runB, Qt::CaseInsensitive);
        if (order != 0)
            return Sign(order);
        i = endA;
        j = endB;
        digits = !digits;
    }
    return (i < a.size()) - (j < b.size());
}

int CompareTreeListKeys(const TreeListSortKey& a, const TreeListSortKey& b, bool ascending) {
    if (a.hasChildren != b.hasChildren)
        return a.hasChildren ? -1 : 1;
    if (a.priority != b.priority)
        return a.priority > b.priority ? -1 : 1;
    const int order = CompareNatural(a.text, b.text);
    return ascending ? order : -order;
}

bool TreeListItem::operator<(const QTreeWidgetItem& other) const {
    auto* tree = static_cast<const CTreeListCtrl*>(treeWidget());
    const auto* row = dynamic_cast<const TreeListItem*>(&other);
    if (!tree || !row)
        return QTreeWidgetItem::operator<(other);
    const int column = tree->sortColumn();
    const bool ascending = tree->SortAscending();
    const int order = CompareTreeListKeys(SortKey(column), row->SortKey(column), ascending);
    // Qt asks "other < this" for a descending sort; the order already holds the direction.
    return ascending ? order < 0 : order > 0;
}

CTreeListCtrl::CTreeListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("373");
    header()->setObjectName("370");
    setColumnCount(0);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    setUniformRowHeights(true);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
}

int CTreeListCtrl::InsertColumn(int index, const QString& caption, int format, int width) {
    const int column = std::clamp(index, 0, columnCount());
    QTreeWidgetItem* head = headerItem();
    setColumnCount(columnCount() + 1);
    const Qt::Alignment align = format == 1 ? Qt::AlignRight : format == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    head->setText(column, caption);
    head->setTextAlignment(column, align | Qt::AlignVCenter);
    head->setData(column, Qt::UserRole, static_cast<int>(align));
    if (width != -1)
        setColumnWidth(column, width);
    if (columnCount() == 1)
        SetItemImage(0, 0);
    return column;
}

int CTreeListCtrl::GetColumnAlign(int index) const {
    const int align = headerItem()->data(index, Qt::UserRole).toInt();
    return (align & Qt::AlignRight) ? 1 : (align & Qt::AlignHCenter) ? 2 : 0;
}

TreeListItem* CTreeListCtrl::InsertItem(const QString& text, TreeListItem* parent) {
    auto* row = new TreeListItem;
    row->setText(0, text);
    for (int column = 0; column < columnCount(); ++column)
        row->setTextAlignment(column, Qt::Alignment(headerItem()->textAlignment(column)));
    if (parent) {
        parent->hasChildren = true;
        parent->addChild(row);
    } else {
        addTopLevelItem(row);
    }
    return row;
}

void CTreeListCtrl::SetItemText(QTreeWidgetItem* row, int column, const QString& text) {
    if (row)
        row->setText(column, text);
}

void CTreeListCtrl::DeleteAllItems() {
    clear();
}

void CTreeListCtrl::SortItems(int column, bool ascending, QTreeWidgetItem* parent) {
    m_ascending = ascending;
    (parent ? parent : invisibleRootItem())
        ->sortChildren(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CTreeListCtrl::SortTree(int column, bool ascending, QTreeWidgetItem* parent) {
    QTreeWidgetItem* level = parent ? parent : invisibleRootItem();
    for (int i = 0; i < level->childCount(); ++i) {
        QTreeWidgetItem* row = level->child(i);
        if (row->childCount() > 0) {
            SortItems(column, ascending, row);
            SortTree(column, ascending, row);
        }
    }
}

int CTreeListCtrl::GetItemImage(int column) const {
    auto it = m_marks.find(column);
    return it == m_marks.end() ? -1 : it->second;
}

void CTreeListCtrl::SetItemImage(int column, int mark) {
    m_marks[column] = mark;
    if (mark == 0 || mark == 1) {
        header()->setSortIndicatorShown(true);
        header()->setSortIndicator(column, mark == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
}

void CTreeListCtrl::OnHeaderClick(int column) {
    const int mark = GetItemImage(column);
    const bool ascending = mark == -1 || mark == 1;
    for (auto& entry : m_marks)
        entry.second = -1;
    SetItemImage(column, ascending ? 0 : 1);
    SortItems(column, ascending);
    SortTree(column, ascending);
}

void CTreeListCtrl::keyPressEvent(QKeyEvent* event) {
    QTreeWidget::keyPressEvent(event);
    if (onKey)
        onKey(event->key());
}
