#include "admin/frame/switcherbar.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int kMaxWidth = 180, kMinWidth = 100, kButtonHeight = 20;
}

CSwitcherButton::CSwitcherButton(QMdiSubWindow* frame, const QIcon& icon, QWidget* parent)
    : QAbstractButton(parent), m_frame(frame) {
    setIcon(icon);
    setText(frame->windowTitle());
    setToolTip(frame->windowTitle());
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    setFont(font);
}

void CSwitcherButton::SetActive(bool active) {
    m_active = active;
    update();
}

void CSwitcherButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& palette = this->palette();
    painter.fillRect(rect(), palette.color(QPalette::Button));
    // The separator: a raised line 2 pixels wide along the left edge.
    painter.setPen(palette.color(QPalette::Light));
    painter.drawLine(0, 0, 0, height() - 1);
    painter.setPen(palette.color(QPalette::Dark));
    painter.drawLine(1, 0, 1, height() - 1);
    QRect content = rect().adjusted(3, 0, 0, 0);
    if (m_active || isDown()) {
        painter.fillRect(content, palette.color(m_active ? QPalette::Midlight : QPalette::Button));
        painter.setPen(palette.color(QPalette::Shadow));
        painter.drawLine(content.topLeft(), content.topRight());
        painter.drawLine(content.topLeft(), content.bottomLeft());
        painter.setPen(palette.color(QPalette::Light));
        painter.drawLine(content.bottomLeft(), content.bottomRight());
        painter.drawLine(content.topRight(), content.bottomRight());
        content.adjust(0, 1, 0, 0);
    }
    icon().paint(&painter, QRect(4, height() / 2 - ((m_active || isDown()) ? 7 : 8), 16, 16));
    QRect textRect = content.adjusted(2 + 20, 2, -2, -2);
    painter.setPen(palette.color(QPalette::ButtonText));
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

CWindowSwitcherBar::CWindowSwitcherBar(QMdiArea* area, QWidget* parent) : QWidget(parent), m_area(area) {
    setObjectName(QStringLiteral("switcherBar"));
    setFixedHeight(22 + 4);
    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("switcherMore"));
    m_more->setArrowType(Qt::DownArrow);
    m_more->setAutoRaise(true);
    m_more->hide();
    connect(m_more, &QToolButton::clicked, this, [this] { ShowOverflowMenu(); });
    // The active window is followed by the area's own notice instead of a polling timer.
    connect(m_area, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow*) { FollowActiveFrame(); });
}

int CWindowSwitcherBar::AddButton(QMdiSubWindow* frame, const QIcon& icon) {
    const int count = static_cast<int>(m_buttons.size());
    const int fitWidth = (ClientWidth() - 12) / (count + 1) - 1;
    auto* button = new CSwitcherButton(frame, icon, this);
    button->setObjectName(QStringLiteral("switcherButton"));
    connect(button, &QAbstractButton::clicked, this, [this, button] {
        auto found = std::find(m_buttons.begin(), m_buttons.end(), button);
        if (found != m_buttons.end())
            Activate(static_cast<int>(found - m_buttons.begin()));
    });
    // A title set later (the connection's name) follows on the button.
    connect(frame, &QWidget::windowTitleChanged, button, [button](const QString& title) {
        button->setText(title);
        button->setToolTip(title);
    });
    m_buttons.push_back(button);
    if (m_active >= 0)
        m_buttons[static_cast<size_t>(m_active)]->SetActive(false);
    m_active = count;
    button->SetActive(true);
    LayOut(std::clamp(fitWidth, kMinWidth, kMaxWidth));
    return fitWidth >= kMinWidth ? 1 : 0;
}

int CWindowSwitcherBar::RemoveButton(QMdiSubWindow* frame) {
    auto found = std::find_if(m_buttons.begin(), m_buttons.end(),
                              [frame](CSwitcherButton* button) { return button->Frame() == frame; });
    if (found == m_buttons.end())
        return 0;
    const int index = static_cast<int>(found - m_buttons.begin());
    if (index == m_active)
        m_active = -1;
    else if (index < m_active)
        --m_active;
    delete *found;
    m_buttons.erase(found);
    if (!m_buttons.empty()) {
        const int n = static_cast<int>(m_buttons.size());
        LayOut(std::clamp((ClientWidth() - 12) / n - 1, kMinWidth, kMaxWidth));
    } else {
        m_shown = 0;
        m_more->hide();
    }
    return 1;
}

void CWindowSwitcherBar::LayOut(int width) {
    m_buttonWidth = std::clamp(width, kMinWidth, kMaxWidth);
    int x = 2;
    m_shown = 0;
    bool overflow = false;
    for (CSwitcherButton* button : m_buttons) {
        button->setGeometry(x, 3, m_buttonWidth, kButtonHeight);
        x += m_buttonWidth + 1;
        if (overflow || x > ClientWidth() - 12) {
            overflow = true;
            button->hide();
        } else {
            button->show();
            ++m_shown;
        }
    }
    m_more->setVisible(overflow);
    update();
}

void CWindowSwitcherBar::resizeEvent(QResizeEvent* event) {
    m_more->setGeometry(width() - 2 - 13, 3, 13, height() - 4);
    if (!m_buttons.empty()) {
        const int n = static_cast<int>(m_buttons.size());
        LayOut((width() - n - 14) / n);
    }
    QWidget::resizeEvent(event);
}

void CWindowSwitcherBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, 0, width(), 0);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, 1, width(), 1);
}

QStringList CWindowSwitcherBar::HiddenTitles() const {
    QStringList titles;
    for (size_t i = static_cast<size_t>(m_shown); i < m_buttons.size(); ++i)
        titles << m_buttons[i]->text();
    return titles;
}

void CWindowSwitcherBar::Activate(int index) {
    if (index < 0 || index >= static_cast<int>(m_buttons.size()))
        return;
    QMdiSubWindow* frame = m_buttons[static_cast<size_t>(index)]->Frame();
    if (frame->isMinimized())
        frame->showNormal();
    m_area->setActiveSubWindow(frame);
    FollowActiveFrame();
}

void CWindowSwitcherBar::FollowActiveFrame() {
    QMdiSubWindow* active = m_area->currentSubWindow();
    m_active = -1;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const bool isActive = m_buttons[i]->Frame() == active;
        m_buttons[i]->SetActive(isActive);
        if (isActive)
            m_active = static_cast<int>(i);
    }
}

void CWindowSwitcherBar::ShowOverflowMenu() {
    QMenu menu(this);
    for (size_t i = static_cast<size_t>(m_shown); i < m_buttons.size(); ++i) {
        QAction* action = menu.addAction(m_buttons[i]->text());
        action->setCheckable(true);
        action->setChecked(static_cast<int>(i) == m_active);
        action->setData(static_cast<int>(i));
    }
    m_more->setDown(true);
    QAction* chosen = menu.exec(m_more->mapToGlobal(QPoint(m_more->width(), 0)));
    m_more->setDown(false);
    if (chosen && chosen->data().toInt() != m_active)
        Activate(chosen->data().toInt());
}
