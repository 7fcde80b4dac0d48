#include "admin/kit/kitsettingsview.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "common/xmldoc.h"

CKitSettingsPage::CKitSettingsPage(const QString& caption, QWidget* parent)
    : QWidget(parent), m_caption(caption) {}

void CKitSettingsPage::MarkModified() {
    if (m_view)
        m_view->MarkModified();
}

void CKitSettingsPage::WatchControls() {
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        if (!qobject_cast<QComboBox*>(edit->parentWidget()))
            connect(edit, &QLineEdit::textChanged, this, [this] { MarkModified(); });
    for (QTextEdit* edit : findChildren<QTextEdit*>())
        connect(edit, &QTextEdit::textChanged, this, [this] { MarkModified(); });
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        if (button->isCheckable())
            connect(button, &QAbstractButton::clicked, this, [this] { MarkModified(); });
    for (QComboBox* box : findChildren<QComboBox*>()) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] { MarkModified(); });
        if (box->isEditable())
            connect(box, &QComboBox::editTextChanged, this, [this] { MarkModified(); });
    }
    for (QListWidget* list : findChildren<QListWidget*>()) {
        connect(list->model(), &QAbstractItemModel::rowsInserted, this, [this] { MarkModified(); });
        connect(list->model(), &QAbstractItemModel::rowsRemoved, this, [this] { MarkModified(); });
        connect(list->model(), &QAbstractItemModel::rowsMoved, this, [this] { MarkModified(); });
    }
}

CKitSettingsView::CKitSettingsView(IViewConnection* connection, int tabId, int applyId, int resetId,
                                   QWidget* parent)
    : CKitView(connection, parent) {
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QString::number(tabId));
    layout->addWidget(m_tabs, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_apply = new QPushButton(KitString(KitText::Apply), this);
    m_apply->setObjectName(QString::number(applyId));
    m_reset = new QPushButton(KitString(KitText::Reset), this);
    m_reset->setObjectName(QString::number(resetId));
    row->addWidget(m_apply);
    row->addWidget(m_reset);
    layout->addLayout(row);
    connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(m_reset, &QPushButton::clicked, this, [this] { Reset(); });
    ClearModified();
}

void CKitSettingsView::SetCommands(int getModule, int getCode, int getSub, int setModule, int setCode,
                                   int setSub) {
    m_get[0] = getModule, m_get[1] = getCode, m_get[2] = getSub;
    m_set[0] = setModule, m_set[1] = setCode, m_set[2] = setSub;
}

void CKitSettingsView::AddPage(CKitSettingsPage* page) {
    page->m_view = this;
    m_pages.push_back(page);
    m_tabs->addTab(page, page->Caption());
}

void CKitSettingsView::SelectPage(int index) {
    m_tabs->setCurrentIndex(index);
}

void CKitSettingsView::MarkModified() {
    if (m_loading)
        return;
    m_apply->setEnabled(true);
    m_reset->setEnabled(true);
}

void CKitSettingsView::ClearModified() {
    m_apply->setEnabled(false);
    m_reset->setEnabled(false);
}

void CKitSettingsView::Refresh() {
    CopyConnectionData();
    const std::string reply = SendAdminRequest(CAdminRequest(m_get[0], m_get[1], m_get[2]).Bare());
    if (!KitReportGetReply(this, JudgeKitReply(reply)))
        return;
    CXmlDoc doc;
    OpenKitReply(reply, doc);
    m_loading = true;
    for (CKitSettingsPage* page : m_pages) {
        doc.ResetChildPos();
        page->Load(doc);
    }
    m_loading = false;
    ClearModified();
}

void CKitSettingsView::BuildSetRequest(CAdminRequest& request) const {
    for (CKitSettingsPage* page : m_pages)
        page->WriteBody(request);
}

bool CKitSettingsView::Apply() {
    for (CKitSettingsPage* page : m_pages)
        if (!page->Store())
            return false;
    std::vector<int> order = m_checkOrder;
    if (order.empty())
        for (int i = 0; i < PageCount(); ++i)
            order.push_back(i);
    for (int index : order) {
        if (!Page(index)->Check()) {
            SelectPage(index);
            return false;
        }
    }
    CAdminRequest request(m_set[0], m_set[1], m_set[2]);
    BuildSetRequest(request);
    if (!ReportSetReply(JudgeKitReply(SendAdminRequest(request.Bare()))))
        return false;
    ClearModified();
    return true;
}

bool CKitSettingsView::ReportSetReply(const KitReply& reply) {
    return KitReportChangeReply(this, reply);
}
