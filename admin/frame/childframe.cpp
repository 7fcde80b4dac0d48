#include "admin/frame/childframe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/client/adminclient.h"
#include "admin/client/adminlogin.h"
#include "admin/client/admintext.h"
#include "admin/frame/controls.h"
#include "admin/frame/icons.h"
#include "admin/frame/messages.h"

CLeftView::CLeftView(CChildFrame* frame) : m_frame(frame) {
    setHeaderHidden(true);
    setObjectName(QStringLiteral("featureTree"));
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) { OnSelChanged(item); });
}

void CLeftView::BuildFeatureTree(int userType) {
    m_records = BuildFeatureRecords(userType);
    m_items.assign(m_records.size(), nullptr);
    for (size_t i = 0; i < m_records.size(); ++i) {
        const FeatureRecord& record = m_records[i];
        QTreeWidgetItem* parent = record.parent < 0 ? nullptr : m_items[static_cast<size_t>(record.parent)];
        if (record.parent >= 0 && !parent)
            continue;
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
        item->setText(0, record.caption);
        item->setIcon(0, FeatureIcon(record.iconIndex));
        item->setData(0, Qt::UserRole, record.featureIndex);
        m_items[i] = item;
    }
    if (!m_items.empty() && m_items[0])
        m_items[0]->setExpanded(true);
    setMinimumWidth(CaptionsWidth());
}

int CLeftView::CaptionsWidth() const {
    const int icon =
        iconSize().isValid() ? iconSize().width() : style()->pixelMetric(QStyle::PM_SmallIconSize);
    // The margins the item delegate keeps around the icon and the text.
    const int margins = 3 * 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    int widest = 0;
    for (QTreeWidgetItem* item : m_items) {
        if (!item)
            continue;
        int depth = rootIsDecorated() ? 1 : 0;
        for (QTreeWidgetItem* up = item->parent(); up; up = up->parent())
            ++depth;
        widest = std::max(widest, depth * indentation() + icon +
                                      fontMetrics().horizontalAdvance(item->text(0)) + margins);
    }
    return widest + 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
}

FeatureRecord CLeftView::FindFeatureItem(int featureIndex) const {
    for (const FeatureRecord& record : m_records)
        if (record.featureIndex == featureIndex)
            return record;
    return m_records.empty() ? FeatureRecord{} : m_records.front();
}

QTreeWidgetItem* CLeftView::ItemOf(int featureIndex) const {
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].featureIndex == featureIndex)
            return m_items[i];
    return m_items.empty() ? nullptr : m_items.front();
}

void CLeftView::OnSelChanged(QTreeWidgetItem* item) {
    if (!item || m_reverting || item == m_accepted)
        return;
    if (m_frame->ShowFeature(item->data(0, Qt::UserRole).toInt())) {
        m_accepted = item;
        return;
    }
    // Refused (Help, or Cancel at the unsaved-changes question): the old entry is selected
    // again once the click that chose the new one has been handled, so that the click's own
    // selection does not win.
    RevertSelection();
    QTimer::singleShot(0, this, [this] { RevertSelection(); });
}

void CLeftView::RevertSelection() {
    if (!m_accepted)
        return;
    m_reverting = true;
    setCurrentItem(m_accepted);
    clearSelection();
    m_accepted->setSelected(true);
    m_reverting = false;
}

CChildFrame::CChildFrame(IChildFrameOwner* owner) : m_owner(owner) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AdminTr("Connecting..."));
    setWindowIcon(FeatureIcon(0));
    auto* outer = new QSplitter(Qt::Horizontal);
    m_tree = new CLeftView(this);
    outer->addWidget(m_tree);
    auto* right = new QWidget;
    auto* layout = new QVBoxLayout(right);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_caption = new CCaptionBarView;
    m_views = new CMultiViewSplitter;
    layout->addWidget(m_caption);
    layout->addWidget(m_views, 1);
    outer->addWidget(right);
    outer->setSizes({200, 600});
    outer->setCollapsible(0, true);
    setWidget(outer);
    for (int index = 0; index < kFeatureCount; ++index) {
        m_featureViews[static_cast<size_t>(index)] = CreateFeatureView(index, *this);
        if (IFeatureView* view = m_featureViews[static_cast<size_t>(index)].get())
            m_viewTable[static_cast<size_t>(index)] = m_views->AddView(view->Widget());
    }
    resize(900, 600);
}

CChildFrame::~CChildFrame() {
    // The views go first, each after its widgets' signals are cut: a signal sent while the
    // widgets are torn down must not reach a view that is gone.
    m_tree->disconnect();
    for (std::unique_ptr<IFeatureView>& view : m_featureViews) {
        if (!view)
            continue;
        if (QWidget* widget = view->Widget()) {
            for (QObject* child : widget->findChildren<QObject*>())
                child->disconnect();
            widget->disconnect();
        }
        view.reset();
    }
}

void CChildFrame::SetAdminRange(const QString& range) {
    m_adminRange.clear();
    for (const std::string& domain : SplitWideString(range.toStdString(), ";", true))
        m_adminRange.push_back(QString::fromStdString(domain));
}

void CChildFrame::SetLoginInfo(int userType, const QString& range) {
    m_userType = userType;
    SetAdminRange(range);
}

IFeatureView* CChildFrame::GetFeatureView(int index) const {
    return index >= 0 && index < kFeatureCount ? m_featureViews[static_cast<size_t>(index)].get() : nullptr;
}

bool CChildFrame::ShowFeature(int index) {
    if (index > 99 || index < 0)
        index = 0;
    if (index == kHelpFeature) {
        m_owner->OpenHelpContent();
        return false;
    }
    if (!ConfirmLeaveView())
        return false;
    m_current = index;
    m_views->ShowView(m_viewTable[static_cast<size_t>(index)]);
    const FeatureRecord record = m_tree->FindFeatureItem(index);
    m_caption->TitleButton()->setText(QStringLiteral(":: ") + record.caption);
    m_caption->TitleButton()->SetIcon(FeatureIcon(FeatureIconIndex(index)), false);
    RefreshCurrentView();
    return true;
}

void CChildFrame::SelectFeature(int index) {
    if (index >= 100 || index < 0)
        index = 0;
    QTreeWidgetItem* item = m_tree->ItemOf(index);
    if (item && item == m_tree->currentItem())
        RefreshCurrentView();
    else if (item)
        m_tree->setCurrentItem(item);
}

void CChildFrame::SetPort(int port) {
    const QString oldTail = QStringLiteral(":%1").arg(m_port);
    m_port = port;
    const QString title = windowTitle();
    if (title.endsWith(oldTail))
        setWindowTitle(title.left(title.size() - oldTail.size()) + QStringLiteral(":%1").arg(port));
}

void CChildFrame::SelectFeaturePage(int index, int page) {
    SelectFeature(index);
    // Only when the view was shown: the administrator may have chosen to stay where he was.
    if (m_current == index)
        if (IFeatureView* view = GetFeatureView(index))
            view->ShowPage(page);
}

bool CChildFrame::ConfirmLeaveView() {
    if (!IsSettingsFeature(m_current))
        return true;
    IFeatureView* view = GetFeatureView(m_current);
    if (!view || !view->IsModified())
        return true;
    const int answer = AdminMessage(this, AdminTr(AdminText::SaveChanges), QMessageBox::Question,
                                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return false;
    // A save that failed keeps the administrator on the page with the edits.
    if (answer == QMessageBox::Yes)
        return view->SaveChanges();
    return true;
}

void CChildFrame::RefreshCurrentView() {
    if (m_host.isEmpty())
        return;
    if (IFeatureView* view = GetFeatureView(m_current))
        view->Refresh();
}

bool CChildFrame::LoadMainDomain() {
    std::string domain;
    if (CAdminClient().GetMainDomain(domain) != 0) {
        AdminMessage(this, AdminTr(AdminText::PrimaryDomainFailure), QMessageBox::Critical);
        return false;
    }
    m_mainDomain = QString::fromStdString(domain);
    return true;
}

void CChildFrame::closeEvent(QCloseEvent* event) {
    if (!m_loggedOut && m_owner->DeferClose(this)) {
        event->ignore();
        return;
    }
    if (!m_loggedOut) {
        m_loggedOut = true;
        if (!m_cryptKey.isEmpty())
            AdminLogout(m_host.toStdString(), m_port, m_cryptKey.toStdString());
        m_owner->ChildClosing(this);
    }
    QMdiSubWindow::closeEvent(event);
}
