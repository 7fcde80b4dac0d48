#include "admin/kit/kitindexpage.h"

#include <QVBoxLayout>

#include "admin/frame/childframe.h"
#include "admin/kit/kitstrings.h"

CKitIndexPage::CKitIndexPage(IViewConnection* connection, int listId, std::vector<KitIndexEntry> entries,
                             QWidget* parent)
    : CKitView(connection, parent), m_entries(std::move(entries)) {
    auto* layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QString::number(listId));
    m_list->setViewMode(QListView::ListMode);
    m_list->setFlow(QListView::TopToBottom);
    m_list->setWrapping(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setIconSize(QSize(16, 16));
    layout->addWidget(m_list);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (!item || !m_connection)
            return;
        m_connection->SelectFeature(item->data(Qt::UserRole).toInt());
    });
    Refresh();
}

void CKitIndexPage::Refresh() {
    m_list->clear();
    for (const KitIndexEntry& entry : Entries()) {
        auto* item = new QListWidgetItem(FeatureIcon(FeatureIconIndex(entry.feature)),
                                         KitString(entry.stringId), m_list);
        item->setData(Qt::UserRole, entry.feature);
    }
}
