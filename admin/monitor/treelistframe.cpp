#include "admin/monitor/treelistframe.h"

#include <QHeaderView>
#include <QVBoxLayout>

CTreeListFrame::CTreeListFrame(QWidget* parent) : QWidget(parent) {
    setObjectName("1090");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tree = new CTreeListCtrl(this);
    layout->addWidget(m_tree);
    connect(m_tree->header(), &QHeaderView::sectionClicked, m_tree,
            [tree = m_tree](int column) { tree->OnHeaderClick(column); });
}
