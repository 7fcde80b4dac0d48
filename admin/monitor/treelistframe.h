#pragma once

// The window around the tree-list control inside a form: the tree with its header, scrolled
// sideways when the columns are wider than the window, and caption clicks turned into sorting.

#include <QWidget>

#include "admin/monitor/treelistctrl.h"

class CTreeListFrame : public QWidget {
  public:
    explicit CTreeListFrame(QWidget* parent = nullptr);
    CTreeListCtrl* Tree() const { return m_tree; }

  private:
    CTreeListCtrl* m_tree;
};
