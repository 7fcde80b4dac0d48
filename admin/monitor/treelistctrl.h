#pragma once

// The tree-list control: a tree whose rows carry one text per column under a header whose
// captions sort the rows. Rows with children come first, then rows of higher priority, then
// the column's texts in natural order (item2 before item10), in either direction.

#include <QString>
#include <QTreeWidget>

#include <functional>
#include <map>

// The natural order of two texts: runs of digits compare by their value, the text between
// them without regard to case. Negative, 0 or positive; a strict weak order.
int CompareNatural(const QString& a, const QString& b);

// What a row sorts by.
struct TreeListSortKey {
    bool hasChildren = false;
    int priority = 1000;
    QString text; // the sort column's text
};
// Negative when a comes first: children first and the higher priority first whatever the
// direction, then the texts in natural order, reversed when descending.
int CompareTreeListKeys(const TreeListSortKey& a, const TreeListSortKey& b, bool ascending);

class CTreeListCtrl;

// One row; column texts are the item's own.
class TreeListItem : public QTreeWidgetItem {
  public:
    TreeListItem() = default;
    bool hasChildren = false; // set when a row is inserted below this one
    int priority = 1000;      // a higher value sorts first
    TreeListSortKey SortKey(int column) const { return {hasChildren, priority, text(column)}; }
    bool operator<(const QTreeWidgetItem& other) const override;
};

class CTreeListCtrl : public QTreeWidget {
  public:
    explicit CTreeListCtrl(QWidget* parent = nullptr);

    // format: 1 right-aligned, 2 centred, else left; width -1 keeps the header's default.
    // The first column starts marked ascending, so its first caption click sorts descending.
    int InsertColumn(int index, const QString& caption, int format, int width);
    int GetColumnAlign(int index) const;
    // A new row at the end of the parent's rows (nullptr: the top level).
    TreeListItem* InsertItem(const QString& text, TreeListItem* parent = nullptr);
    void SetItemText(QTreeWidgetItem* row, int column, const QString& text);
    void DeleteAllItems();
    // Sorts the parent's direct rows (nullptr: the top level).
    void SortItems(int column, bool ascending, QTreeWidgetItem* parent = nullptr);
    // Sorts the rows below each row of the level, level by level.
    void SortTree(int column, bool ascending, QTreeWidgetItem* parent = nullptr);
    // The caption's sort mark: -1 none, 0 ascending, 1 descending.
    int GetItemImage(int column) const;
    void SetItemImage(int column, int mark);
    // A click on a column caption: ascending unless the column was sorted ascending last.
    void OnHeaderClick(int column);
    bool SortAscending() const { return m_ascending; }

    // Told every key pressed in the tree, after the tree has handled it.
    std::function<void(int key)> onKey;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::map<int, int> m_marks;
    bool m_ascending = true; // the direction of the sort running now
};
