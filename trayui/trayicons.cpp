#include "trayui/trayicons.h"

#include <QPainter>
#include <QPixmap>

namespace {

QIcon DrawIcon(const QColor& colour) {
    QIcon icon;
    for (int size : {16, 22, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour.darker(160), size / 16.0));
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
        // An envelope on the disc.
        QRectF letter(size * 0.22, size * 0.32, size * 0.56, size * 0.36);
        painter.setPen(QPen(Qt::black, size / 24.0));
        painter.setBrush(Qt::white);
        painter.drawRect(letter);
        painter.drawLine(letter.topLeft(), letter.center());
        painter.drawLine(letter.topRight(), letter.center());
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon TrayIcon(TrayState state) {
    static const QIcon running = DrawIcon(QColor(0x2e, 0xa0, 0x43));
    static const QIcon stopped = DrawIcon(QColor(0xc0, 0x39, 0x2b));
    static const QIcon busy = DrawIcon(QColor(0xe6, 0xa1, 0x17));
    switch (state) {
    case TrayState::Running:
        return running;
    case TrayState::Stopped:
        return stopped;
    default:
        return busy;
    }
}
