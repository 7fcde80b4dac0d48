#include "video/drawcontrols.h"

#include <QBitmap>
#include <QEnterEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <qdrawutil.h>

namespace {

QPixmap Button(bool hover, int glyph) {
    QPixmap p(26, 18);
    p.fill(Qt::black); // see-through
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QColor ink = hover ? QColor(255, 230, 120) : QColor(235, 235, 235);
    g.setPen(Qt::NoPen);
    g.setBrush(ink);
    switch (glyph) {
    case 0: // record
        g.setBrush(hover ? QColor(255, 80, 80) : QColor(210, 30, 30));
        g.drawEllipse(QRectF(8, 4, 10, 10));
        break;
    case 1: // stop
        g.drawRect(QRectF(8.5, 4.5, 9, 9));
        break;
    case 2: { // play
        QPainterPath t;
        t.moveTo(9, 3.5);
        t.lineTo(18.5, 9);
        t.lineTo(9, 14.5);
        t.closeSubpath();
        g.drawPath(t);
        break;
    }
    default: // preview: a small camera
        g.drawRoundedRect(QRectF(5, 5, 11, 8), 1.5, 1.5);
        QPainterPath lens;
        lens.moveTo(16, 9);
        lens.lineTo(21, 5.5);
        lens.lineTo(21, 12.5);
        lens.closeSubpath();
        g.drawPath(lens);
        break;
    }
    return p;
}

} // namespace

QPixmap PanelPicture(int id) {
    switch (id) {
    case 222:
        return Button(false, 0);
    case 220:
        return Button(true, 0);
    case 224:
        return Button(false, 1);
    case 225:
        return Button(true, 1);
    case 223:
        return Button(false, 2);
    case 221:
        return Button(true, 2);
    case 228:
        return Button(false, 3);
    case 227:
        return Button(true, 3);
    case 219: { // idle picture of the video area
        QPixmap p(216, 128);
        QPainter g(&p);
        QLinearGradient fill(0, 0, 0, 128);
        fill.setColorAt(0, QColor(30, 45, 70));
        fill.setColorAt(1, QColor(10, 15, 25));
        g.fillRect(p.rect(), fill);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(90, 120, 170));
        g.drawRoundedRect(QRectF(78, 44, 44, 34), 5, 5);
        QPainterPath lens;
        lens.moveTo(122, 61);
        lens.lineTo(142, 48);
        lens.lineTo(142, 74);
        lens.closeSubpath();
        g.drawPath(lens);
        return p;
    }
    case 211: { // background strip of the panel
        QPixmap p(3, 231);
        QPainter g(&p);
        QLinearGradient fill(0, 0, 0, 231);
        fill.setColorAt(0, QColor(70, 90, 125));
        fill.setColorAt(1, QColor(35, 45, 65));
        g.fillRect(p.rect(), fill);
        return p;
    }
    default:
        return {};
    }
}

CBitmapStatic::CBitmapStatic(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BMP_STATIC_CTRL"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CBitmapStatic::SetText(const QString& text, const QColor& colour) {
    m_text = text;
    m_textColour = colour;
}

void CBitmapStatic::SetBitmap(int resourceId) {
    m_picture = PanelPicture(resourceId);
}

void CBitmapStatic::Redraw(bool withPicture) {
    QRect client = contentsRect();
    if (m_surface.isNull())
        m_surface = QPixmap(client.size());
    QPainter g(&m_surface);
    QRect area(QPoint(0, 0), m_surface.size());
    g.fillRect(area, m_background);
    if (withPicture && !m_picture.isNull()) {
        QRect target = area;
        if (target.width() > m_picture.width()) {
            target.moveLeft((target.width() - m_picture.width()) / 2);
            target.setWidth(m_picture.width());
        }
        if (target.height() > m_picture.height()) {
            target.moveTop((target.height() - m_picture.height()) / 2);
            target.setHeight(m_picture.height());
        }
        g.drawPixmap(target, m_picture);
    }
    if (!m_text.isEmpty()) {
        QFontMetrics metrics(g.font());
        QRect band =
            metrics.boundingRect(area, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, m_text);
        g.fillRect(band, m_background);
        g.setPen(m_textColour);
        g.drawText(area, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, m_text);
    }
    update();
}

void CBitmapStatic::paintEvent(QPaintEvent*) {
    QPainter g(this);
    // The border of the control, then the off-screen copy over the client area.
    g.setPen(QColor(0, 0, 0));
    g.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!m_surface.isNull())
        g.drawPixmap(contentsRect().topLeft(), m_surface);
}

CShadowStatic::CShadowStatic(QWidget* parent) : QWidget(parent) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    setFont(font);
}

void CShadowStatic::SetText(const QString& text) {
    m_text = text;
    repaint();
}

QColor CShadowStatic::RowColour(int row, int height) const {
    // MulDiv rounds to the nearest whole number.
    auto mix = [&](int top, int bottom) {
        return top + static_cast<int>(std::lround(static_cast<double>(row) * (bottom - top) / height));
    };
    return QColor(mix(m_top.red(), m_bottom.red()), mix(m_top.green(), m_bottom.green()),
                  mix(m_top.blue(), m_bottom.blue()));
}

void CShadowStatic::paintEvent(QPaintEvent*) {
    QPainter g(this);
    int h = height();
    for (int i = 0; i < h; ++i)
        g.fillRect(0, i, width(), 1, RowColour(i, h));
    g.setPen(m_textColour);
    g.drawText(rect(), Qt::AlignHCenter | Qt::AlignTop, m_text);
}

CImageButton::CImageButton(QWidget* parent) : QAbstractButton(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
}

int CImageButton::SetStatePictures(int hoverId, const QColor& hoverSeeThrough, int normalId,
                                   const QColor& normalSeeThrough) {
    m_hoverPicture = QPixmap();
    m_normalPicture = QPixmap();
    auto load = [](int id, const QColor& seeThrough, QPixmap& out) {
        QPixmap picture = PanelPicture(id);
        if (picture.isNull())
            return 0; // absent
        if (picture.width() <= 0 || picture.height() <= 0)
            return 1;
        QBitmap mask = picture.createMaskFromColor(seeThrough, Qt::MaskInColor);
        if (mask.isNull())
            return 2;
        picture.setMask(mask);
        out = picture;
        return 0;
    };
    int result = load(hoverId, hoverSeeThrough, m_hoverPicture);
    if (result == 0 && normalId != 0)
        result = load(normalId, normalSeeThrough, m_normalPicture);
    if (result != 0) {
        m_hoverPicture = QPixmap();
        m_normalPicture = QPixmap();
    }
    update();
    return result;
}

void CImageButton::EnableTransparency(bool repaintNow) {
    m_transparent = true;
    if (repaintNow)
        repaint();
}

const QPixmap& CImageButton::CurrentPicture() const {
    if (!m_normalPicture.isNull() && !isDown() && !m_hovered)
        return m_normalPicture;
    return m_hoverPicture;
}

void CImageButton::paintEvent(QPaintEvent*) {
    QPainter g(this);
    bool pressed = isDown();
    if (!m_transparent) {
        QPalette pal = palette();
        g.fillRect(rect(), pal.color(QPalette::Button));
    }
    // Transparent: the panel's own background shows through.
    if (m_drawBorder && pressed)
        qDrawShadeRect(&g, rect(), palette(), true, 1);
    else if (m_drawBorder && m_hovered)
        qDrawShadeRect(&g, rect(), palette(), false, 1);
    const QPixmap& picture = CurrentPicture();
    if (!picture.isNull()) {
        QPoint at((width() - picture.width()) / 2, (height() - picture.height()) / 2);
        if (pressed)
            at += QPoint(1, 1);
        g.drawPixmap(at, picture);
    }
}

void CImageButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (!isEnabled() || m_hovered)
        return;
    m_hovered = true;
    update();
}

void CImageButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    EndHover();
}

void CImageButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    EndHover();
}

void CImageButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        // A disabled button gives the focus on to the next one.
        if (hasFocus() && parentWidget()) {
            QWidget* next = nextInFocusChain();
            while (next != this &&
                   !(next->isEnabled() && next->isVisible() && (next->focusPolicy() & Qt::TabFocus)))
                next = next->nextInFocusChain();
            if (next != this)
                next->setFocus(Qt::TabFocusReason);
            else
                parentWidget()->setFocus();
        }
        EndHover();
    } else if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        EndHover();
    }
}

void CImageButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click counts as two clicks.
    mousePressEvent(event);
}

void CImageButton::EndHover() {
    if (!m_hovered)
        return;
    m_hovered = false;
    update();
}
