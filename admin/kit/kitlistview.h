#pragma once

// The list view: a report list with the feature icons, rows kept
// in name order as they are inserted, a header sort state per view class, buttons that follow
// the selection, its keys, the delete confirmation and loop, and the one
// multi-key delete request of the settings-area lists.

#include <QPushButton>
#include <QTreeWidget>
#include <QVariant>

#include <functional>
#include <map>

#include "admin/kit/kitview.h"

class CAdminRequest;

// The sort state of one view (or dialog or page) class, shared by every instance of it in the
// process: declare one static per class and hand it to the base.
struct KitSortState {
    int column = -1;        // none remembered yet
    bool ascending = false; // so the very first header click sorts descending
};

// The report list every list of the views uses (also inside sheets and dialogs): several rows
// may be selected, full-row selection, movable header columns, the selection stays visible
// without focus, rows sorted ascending by column 0 on insertion unless switched off.
class CKitReportList : public QTreeWidget {
  public:
    explicit CKitReportList(int id, QWidget* parent = nullptr);
    void AddColumn(const QString& caption, int width);
    // Widens the column where a row's cell needs more than its width.
    void WidenToRows(int column);
    // Inserts in name order (column 0, without case) or appends when sorted insertion is off.
    QTreeWidgetItem* InsertRow(const QStringList& cells, int image = -1, const QVariant& data = {});
    void SetSortedInsertion(bool sorted) { m_sortedInsertion = sorted; }
    int RowCount() const { return topLevelItemCount(); }
    QTreeWidgetItem* Row(int index) const { return topLevelItem(index); }
    // Selected row indexes, ascending.
    QList<int> SelectedRows() const;
    void SelectRows(const QList<int>& rows);
    void DeleteRow(int index);
    void ClearRows() { clear(); }
    // The row whose column-0 text equals the text (case as given by cs).
    int FindRow(const QString& text, Qt::CaseSensitivity cs = Qt::CaseInsensitive) const;
    // Sorts every row by the column's text without regard to case and shows the arrow of
    // that direction on that column only.
    void SortBy(int column, bool ascending);
    // A header click under the class's sort state (first click descending, then alternating; another column
    // ascending).
    void SortByHeaderClick(int column, KitSortState& state);
    // Cells as shown, row by row (for tests and exports).
    QList<QStringList> Rows() const;

  private:
    bool m_sortedInsertion = true;
};

class CKitListView : public CKitView {
  public:
    enum ButtonRole { AddRole, ModifyRole, DeleteRole, RefreshRole, OtherRole };
    enum class DeleteStep { Deleted, Failed, Stop };

    // listId: the list's control id (its object name); sortState: the class's static state.
    CKitListView(IViewConnection* connection, KitSortState& sortState, int listId, QWidget* parent = nullptr);

    CKitReportList* List() const { return m_list; }
    // A control above the list (a domain box): keeps its place when the view is resized.
    void AddAboveList(QWidget* widget);
    void AddColumn(int stringId, int width);
    // A button under the list (the Refresh role goes to the right edge); object name = id.
    QPushButton* AddButton(int id, int stringId, ButtonRole role, std::function<void()> handler = {});
    QPushButton* Button(int id) const;
    QPushButton* ButtonOf(ButtonRole role) const;

    // The refresh: rows and caches emptied (ClearCaches), connection data
    // copied, Load() sends the list requests and fills the rows, sort by column 0 ascending
    // with the arrow, selection buttons disabled, Add per CanAdd().
    void Refresh() override;

    // Button enabling after a mouse click (and at the end of every refresh with no selection):
    // Modify with exactly one row, Delete with one or more when CanDelete(), Add per CanAdd().
    virtual void UpdateButtons();
    void DisableSelectionButtons();

    // Asks 61402 (or confirmId) with the warning icon; handles the selected rows from the last
    // to the first; Deleted removes the row (and RowDeleted drops the cache entry), Failed
    // goes on (the callback showed its message), Stop ends the loop without disabling the
    // buttons. Returns false when the administrator did not confirm or nothing was selected.
    bool RunDeleteLoop(const std::function<DeleteStep(int row)>& deleteOne, int confirmId = 61402);
    // The selected rows once the administrator confirmed 61402 (or confirmId) with the warning
    // icon; empty when nothing is selected or the answer was not OK.
    QList<int> ConfirmedSelection(int confirmId = 61402);
    // After the confirmation one request carries one key element per selected
    // row (column keyColumn's text, or the row's data when useData), in list order; "success"
    // refreshes, another result shows 61464, no result 61451.
    bool DeleteWithOneRequest(CAdminRequest request, const char* keyName, int keyColumn, bool useData = false,
                              int confirmId = 61402);

  protected:
    virtual void Load() = 0;
    virtual void ClearCaches() {}
    virtual void RowDeleted(int /*row*/) {}
    virtual bool CanAdd() const { return true; }
    virtual bool CanDelete() const { return true; }
    virtual void OnAdd() {}
    virtual void OnModify() {}
    virtual void OnDelete() {}
    // Keys and mouse of the list; each Part says which it has.
    bool m_doubleClickModifies = true;
    bool m_enterModifies = true;
    bool m_deleteKeyDeletes = true;

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    CKitReportList* m_list;
    KitSortState& m_sort;
    QWidget* m_buttonRow;
    std::map<int, QPushButton*> m_buttons;
    std::map<int, ButtonRole> m_roles;
    int m_leftButtons = 0;
};
