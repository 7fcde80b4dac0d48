#include "admin/frame/controls.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "admin/frame/messages.h"

CLinkLabel::CLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
    UpdateLook();
}

void CLinkLabel::SetLinkTarget(const QString& target) {
    m_target = target;
    if (text().isEmpty())
        setText(target);
    setToolTip(target);
    adjustSize();
}

void CLinkLabel::SetUnderline(int mode) {
    if (mode == m_underline)
        return;
    m_underline = mode;
    UpdateLook();
}

void CLinkLabel::SetVisited(bool visited) {
    m_visited = visited;
    UpdateLook();
}

void CLinkLabel::UpdateLook() {
    const QColor colour = m_hover ? QColor(255, 0, 0) : m_visited ? QColor(85, 26, 139) : QColor(0, 0, 238);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
    QFont font = this->font();
    font.setUnderline(m_underline == UnderlineAlways || (m_underline == UnderlineHover && m_hover));
    setFont(font);
}

void CLinkLabel::enterEvent(QEnterEvent* event) {
    m_hover = true;
    UpdateLook();
    QLabel::enterEvent(event);
}

void CLinkLabel::leaveEvent(QEvent* event) {
    m_hover = false;
    UpdateLook();
    QLabel::leaveEvent(event);
}

void CLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Open();
    QLabel::mouseReleaseEvent(event);
}

void CLinkLabel::Open() {
    m_hover = false;
    const QString target = m_target.isEmpty() ? text() : m_target;
    if (AdminOpenUrl(target)) {
        SetVisited(true);
        return;
    }
    AdminMessage(this,
                 AdminTr("Unable to open hyperlink:\n\n") + AdminTr("The specified file was not found."),
                 QMessageBox::Warning);
}

CCaptionTitleButton::CCaptionTitleButton(QWidget* parent) : QAbstractButton(parent) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    font.setBold(true);
    setFont(font);
    setFocusPolicy(Qt::NoFocus);
}

void CCaptionTitleButton::SetIcon(const QIcon& icon, bool large) {
    m_icon = icon;
    m_iconSize = large ? 32 : 16;
    updateGeometry();
    update();
}

int CCaptionTitleButton::RecalcHeight() const {
    const int line = fontMetrics().height();
    const int byText = std::min(static_cast<int>(line * 1.7), 96);
    const int byIcon = std::min(static_cast<int>(m_iconSize * 1.5), 96);
    return std::max(byText, byIcon);
}

QSize CCaptionTitleButton::sizeHint() const {
    return {200, RecalcHeight()};
}

void CCaptionTitleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& palette = this->palette();
    painter.fillRect(rect(), palette.color(QPalette::Button));
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    painter.fillRect(inner, palette.color(QPalette::Mid));
    QRect textRect = inner.adjusted(10, 0, -(m_iconSize + 5), 0);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width());
    painter.setFont(font());
    painter.setPen(palette.color(QPalette::Shadow));
    painter.drawText(textRect.translated(2, 2), Qt::AlignLeft | Qt::AlignVCenter, shown);
    painter.setPen(palette.color(QPalette::BrightText));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (!m_icon.isNull())
        m_icon.paint(&painter,
                     QRect(textRect.right() + 2, (height() - m_iconSize) / 2, m_iconSize, m_iconSize));
}

CCaptionBarView::CCaptionBarView(QWidget* parent) : QWidget(parent), m_button(new CCaptionTitleButton(this)) {
    setFixedHeight(32);
    m_button->setObjectName(QStringLiteral("captionTitle"));
}

void CCaptionBarView::resizeEvent(QResizeEvent* event) {
    m_button->setGeometry(rect());
    QWidget::resizeEvent(event);
}

int CMultiViewSplitter::AddView(QWidget* view) {
    if (!view)
        return -1;
    addWidget(view);
    const int id = m_nextId++;
    m_views[id] = view;
    setCurrentWidget(view);
    return id;
}

void CMultiViewSplitter::ShowView(int id) {
    if (QWidget* view = GetView(id))
        setCurrentWidget(view);
}

QWidget* CMultiViewSplitter::GetView(int id) const {
    auto found = m_views.find(id);
    return found == m_views.end() ? nullptr : found->second;
}

int CMultiViewSplitter::ShownView() const {
    for (const auto& [id, view] : m_views)
        if (view == currentWidget())
            return id;
    return -1;
}
