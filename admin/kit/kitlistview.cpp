#include "admin/kit/kitlistview.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/frame/icons.h"
#include "admin/kit/kitstrings.h"

CKitReportList::CKitReportList(int id, QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QString::number(id));
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
    setColumnCount(0);
    header()->setSectionsMovable(true);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The selection stays visible when the list loses the focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

void CKitReportList::AddColumn(const QString& caption, int width) {
    const int column = columnCount();
    setColumnCount(column + 1);
    QTreeWidgetItem* head = headerItem();
    head->setText(column, caption);
    head->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    // The given width, widened where this font needs more for the whole caption.
    const int captionWidth = caption.isEmpty()
                                 ? 0
                                 : header()->fontMetrics().horizontalAdvance(caption) +
                                       4 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    setColumnWidth(column, std::max(width, captionWidth));
}

void CKitReportList::WidenToRows(int column) {
    setColumnWidth(column, std::max(columnWidth(column), sizeHintForColumn(column)));
}

QTreeWidgetItem* CKitReportList::InsertRow(const QStringList& cells, int image, const QVariant& data) {
    auto* item = new QTreeWidgetItem;
    for (int i = 0; i < cells.size(); ++i)
        item->setText(i, cells[i]);
    if (image >= 0)
        item->setIcon(0, FeatureIcon(image));
    item->setData(0, Qt::UserRole, data);
    int position = topLevelItemCount();
    if (m_sortedInsertion && !cells.isEmpty()) {
        // The first row whose name sorts after the new one (equal names go after).
        int low = 0, high = topLevelItemCount();
        while (low < high) {
            const int mid = (low + high) / 2;
            if (topLevelItem(mid)->text(0).compare(cells[0], Qt::CaseInsensitive) <= 0)
                low = mid + 1;
            else
                high = mid;
        }
        position = low;
    }
    insertTopLevelItem(position, item);
    return item;
}

QList<int> CKitReportList::SelectedRows() const {
    QList<int> rows;
    for (QTreeWidgetItem* item : selectedItems())
        rows << indexOfTopLevelItem(item);
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CKitReportList::SelectRows(const QList<int>& rows) {
    clearSelection();
    for (int row : rows)
        if (QTreeWidgetItem* item = topLevelItem(row))
            item->setSelected(true);
}

void CKitReportList::DeleteRow(int index) {
    delete takeTopLevelItem(index);
}

int CKitReportList::FindRow(const QString& text, Qt::CaseSensitivity cs) const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->text(0).compare(text, cs) == 0)
            return i;
    return -1;
}

void CKitReportList::SortBy(int column, bool ascending) {
    QList<QTreeWidgetItem*> items;
    while (topLevelItemCount() > 0)
        items << takeTopLevelItem(0);
    std::stable_sort(items.begin(), items.end(), [column, ascending](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const int order = a->text(column).compare(b->text(column), Qt::CaseInsensitive);
        return ascending ? order < 0 : order > 0;
    });
    addTopLevelItems(items);
    header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CKitReportList::SortByHeaderClick(int column, KitSortState& state) {
    if (state.column >= 0)
        state.ascending = state.column != column ? true : !state.ascending;
    state.column = column;
    SortBy(column, state.ascending);
}

QList<QStringList> CKitReportList::Rows() const {
    QList<QStringList> rows;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < columnCount(); ++c)
            cells << topLevelItem(i)->text(c);
        rows << cells;
    }
    return rows;
}

CKitListView::CKitListView(IViewConnection* connection, KitSortState& sortState, int listId, QWidget* parent)
    : CKitView(connection, parent), m_sort(sortState) {
    auto* layout = new QVBoxLayout(this);
    m_list = new CKitReportList(listId, this);
    layout->addWidget(m_list, 1);
    m_buttonRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    layout->addWidget(m_buttonRow);
    // Only a mouse click updates the buttons; the keyboard leaves them.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_list->SortByHeaderClick(column, m_sort); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
        if (m_doubleClickModifies)
            OnModify();
    });
}

void CKitListView::AddAboveList(QWidget* widget) {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->insertWidget(layout->indexOf(m_list), widget, 0, Qt::AlignLeft);
}

void CKitListView::AddColumn(int stringId, int width) {
    m_list->AddColumn(KitString(stringId), width);
}

QPushButton* CKitListView::AddButton(int id, int stringId, ButtonRole role, std::function<void()> handler) {
    auto* button = new QPushButton(KitString(stringId), m_buttonRow);
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false);
    auto* row = static_cast<QHBoxLayout*>(m_buttonRow->layout());
    if (role == RefreshRole)
        row->addWidget(button);
    else
        row->insertWidget(m_leftButtons++, button);
    m_buttons[id] = button;
    m_roles[id] = role;
    if (!handler) {
        switch (role) {
        case AddRole:
            handler = [this] { OnAdd(); };
            break;
        case ModifyRole:
            handler = [this] { OnModify(); };
            break;
        case DeleteRole:
            handler = [this] { OnDelete(); };
            break;
        case RefreshRole:
            handler = [this] { Refresh(); };
            break;
        case OtherRole:
            break;
        }
    }
    if (handler)
        connect(button, &QPushButton::clicked, this, [handler] { handler(); });
    return button;
}

QPushButton* CKitListView::Button(int id) const {
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

QPushButton* CKitListView::ButtonOf(ButtonRole role) const {
    for (const auto& [id, r] : m_roles)
        if (r == role)
            return Button(id);
    return nullptr;
}

void CKitListView::Refresh() {
    m_list->ClearRows();
    ClearCaches();
    CopyConnectionData();
    Load();
    m_list->SortBy(0, true);
    DisableSelectionButtons();
    if (QPushButton* add = ButtonOf(AddRole))
        add->setEnabled(CanAdd());
}

void CKitListView::UpdateButtons() {
    const int selected = static_cast<int>(m_list->selectedItems().size());
    for (const auto& [id, role] : m_roles) {
        if (role == ModifyRole)
            Button(id)->setEnabled(selected == 1);
        else if (role == DeleteRole)
            Button(id)->setEnabled(selected >= 1 && CanDelete());
        else if (role == AddRole)
            Button(id)->setEnabled(CanAdd());
    }
}

void CKitListView::DisableSelectionButtons() {
    for (const auto& [id, role] : m_roles)
        if (role == ModifyRole || role == DeleteRole)
            Button(id)->setEnabled(false);
}

bool CKitListView::RunDeleteLoop(const std::function<DeleteStep(int row)>& deleteOne, int confirmId) {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.isEmpty())
        return false;
    if (Message(confirmId, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
        DisableSelectionButtons();
        return false;
    }
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const DeleteStep step = deleteOne(*it);
        if (step == DeleteStep::Deleted) {
            RowDeleted(*it);
            m_list->DeleteRow(*it);
        } else if (step == DeleteStep::Stop) {
            return true;
        }
    }
    DisableSelectionButtons();
    return true;
}

QList<int> CKitListView::ConfirmedSelection(int confirmId) {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.isEmpty() ||
        Message(confirmId, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return {};
    return rows;
}

bool CKitListView::DeleteWithOneRequest(CAdminRequest request, const char* keyName, int keyColumn,
                                        bool useData, int confirmId) {
    const QList<int> rows = ConfirmedSelection(confirmId);
    if (rows.isEmpty())
        return false;
    for (int row : rows) {
        QTreeWidgetItem* item = m_list->Row(row);
        const QString key = useData ? item->data(0, Qt::UserRole).toString() : item->text(keyColumn);
        request.Text(keyName, key.toStdString());
    }
    const KitReply reply = JudgeKitReply(SendAdminRequest(request.Bare()));
    if (reply.kind == KitReply::Failure) {
        Message(KitText::OperationFailed, QMessageBox::Critical);
        return false;
    }
    if (reply.kind == KitReply::Empty) {
        KitReportNoReply(this);
        return false;
    }
    if (reply.kind == KitReply::NoResult) {
        Message(KitText::NoResponse, QMessageBox::Critical);
        return false;
    }
    Refresh();
    return true;
}

bool CKitListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        QTimer::singleShot(0, this, [this] { UpdateButtons(); });
    } else if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F5) {
            Refresh();
            return true;
        }
        if (key->key() == Qt::Key_Delete && m_deleteKeyDeletes) {
            OnDelete();
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_enterModifies)
            OnModify(); // the key goes on to the form's usual handling
    }
    return CKitView::eventFilter(watched, event);
}
