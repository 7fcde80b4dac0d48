#include "admin/frame/messages.h"
#include "admin/frame/aboutbox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/frame/controls.h"

namespace {

const char* const kCredits = "\tAdministration tool|||\nDesign and programming|The Dorvex "
                             "developers||\rThanks to|everyone who reported a "
                             "fault|and everyone who keeps a mail server running||";

CStartupSplash* g_splash = nullptr;

} // namespace

CAboutScroller::CAboutScroller(QWidget* parent) : QWidget(parent) {
    m_colours[0] = Qt::black;
    m_colours[1] = QColor(255, 0, 0);
    m_colours[2] = QColor(255, 255, 0);
    m_colours[3] = QColor(0, 255, 255);
    m_colours[4] = Qt::white;
    connect(&m_timer, &QTimer::timeout, this, [this] {
        ++m_offset;
        update();
    });
}

void CAboutScroller::SetCredits(const QString& text, QChar separator) {
    m_lines = text.split(separator);
    m_offset = 0;
}

void CAboutScroller::SetSpeed(int index, int periodMs) {
    if (index < 0 || index > 2)
        return;
    if (periodMs != 0)
        m_periods[index] = periodMs;
    m_speed = index;
}

void CAboutScroller::SetColor(int index, const QColor& colour) {
    if (index >= 0 && index < 5)
        m_colours[index] = colour;
}

bool CAboutScroller::Start() {
    if (m_lines.isEmpty())
        return false;
    m_offset = 0;
    m_timer.start(m_periods[m_speed]);
    return true;
}

void CAboutScroller::Stop() {
    m_timer.stop();
    m_offset = 0;
    update();
}

int CAboutScroller::Style(const QString& line) const {
    if (line.isEmpty())
        return 4;
    switch (line.back().unicode()) {
    case 9:
        return 1;
    case 10:
        return 2;
    case 13:
        return 3;
    default:
        return 4;
    }
}

QFont CAboutScroller::FontOf(int style) const {
    static const int heights[] = {15, 21, 19, 17, 15};
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(heights[style]);
    font.setWeight(style == 4 ? QFont::Thin : QFont::Bold);
    return font;
}

void CAboutScroller::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_colours[0]);
    int total = 0;
    for (const QString& line : m_lines)
        total += FontOf(Style(line)).pixelSize();
    // Running: the lines rise from the bottom and wrap around; stopped: the first page.
    int y = IsRunning() ? height() - (m_offset % (total + height())) : 0;
    for (const QString& line : m_lines) {
        const int style = Style(line);
        const QFont font = FontOf(style);
        const QString shown = style == 4 ? line : line.left(line.size() - 1);
        painter.setFont(font);
        painter.setPen(m_colours[style]);
        painter.drawText(QRect(0, y, width(), font.pixelSize()), Qt::AlignHCenter | Qt::AlignVCenter, shown);
        y += font.pixelSize();
    }
}

CAboutBox::CAboutBox(const AdminAboutValues& values, QWidget* parent) : QDialog(parent) {
    setWindowTitle(AdminTr("About %1").arg(values.systemName));
    setObjectName(QStringLiteral("aboutBox"));
    auto* layout = new QVBoxLayout(this);
    auto* logo = new QLabel;
    QPixmap picture;
    if (!values.logoFile.isEmpty())
        picture.load(values.logoFile);
    if (picture.isNull())
        logo->setText(
            QStringLiteral("<b style='font-size:20px'>%1</b>").arg(values.systemName.toHtmlEscaped()));
    else
        logo->setPixmap(picture);
    layout->addWidget(logo);
    m_lines[0] = new QLabel(QStringLiteral("%1 %2").arg(values.systemName, values.version));
    m_lines[1] = new QLabel(AdminTr("Copyright (C) %1").arg(values.companyName));
    m_lines[2] = new QLabel(AdminTr("All rights reserved."));
    m_lines[0]->setObjectName(QStringLiteral("versionLine"));
    for (QLabel* line : m_lines)
        layout->addWidget(line);
    m_scroller = new CAboutScroller;
    m_scroller->setMinimumHeight(3 * 20);
    m_scroller->SetCredits(QString::fromUtf8(kCredits), QLatin1Char('|'));
    m_scroller->SetSpeed(1, 0);
    m_scroller->SetColor(0, Qt::black);
    m_scroller->hide();
    layout->addWidget(m_scroller);
    for (auto [text, target, name] : {std::tuple{values.emailText, values.emailTarget, "emailLink"},
                                      std::tuple{values.homeText, values.homeTarget, "homeLink"}}) {
        if (text.isEmpty())
            continue;
        auto* link = new CLinkLabel(text);
        link->setObjectName(QString::fromUtf8(name));
        link->SetLinkTarget(target);
        link->SetUnderline(CLinkLabel::UnderlineAlways);
        layout->addWidget(link);
    }
    auto* close = new QPushButton(AdminTr("Close"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
}

void CAboutBox::ToggleCredits() {
    // The direction lasts for the process: the box opens again as it was left.
    static bool showCredits = true;
    if (showCredits) {
        for (QLabel* line : m_lines)
            line->hide();
        m_scroller->show();
        m_scroller->Start();
    } else {
        m_scroller->Stop();
        m_scroller->hide();
        for (QLabel* line : m_lines)
            line->show();
    }
    showCredits = !showCredits;
}

void CAboutBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::ControlModifier)
        ToggleCredits();
    QDialog::mouseDoubleClickEvent(event);
}

void CStartupSplash::ShowSplash(QWidget* parent, const QString& pictureFile, std::function<void()> onHidden) {
    if (g_splash)
        return;
    QPixmap picture;
    if (!pictureFile.isEmpty()) {
        picture.load(pictureFile);
    } else {
        // The built-in picture: the system's name on a plain band.
        picture = QPixmap(420, 160);
        picture.fill(QColor(0, 70, 140));
        QPainter painter(&picture);
        painter.setPen(Qt::white);
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(26);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(picture.rect(), Qt::AlignCenter, parent ? parent->windowTitle() : QString());
    }
    // A picture that cannot be had shows no splash, yet what follows it still happens.
    if (picture.isNull()) {
        if (onHidden)
            QTimer::singleShot(0, qApp, std::move(onHidden));
        return;
    }
    g_splash = new CStartupSplash(parent, std::move(picture), std::move(onHidden));
}

CStartupSplash* CStartupSplash::Current() {
    return g_splash;
}

CStartupSplash::CStartupSplash(QWidget* parent, QPixmap picture, std::function<void()> onHidden)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_picture(std::move(picture)),
      m_onHidden(std::move(onHidden)) {
    setObjectName(QStringLiteral("splash"));
    setFixedSize(m_picture.size());
    if (parent) {
        const QRect area = parent->geometry();
        move(area.center() - rect().center());
    }
    qApp->installEventFilter(this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { HideSplash(); });
    m_timer.start(1500);
    show();
}

CStartupSplash::~CStartupSplash() {
    qApp->removeEventFilter(this);
    if (g_splash == this)
        g_splash = nullptr;
}

void CStartupSplash::HideSplash() {
    m_timer.stop();
    qApp->removeEventFilter(this);
    hide();
    g_splash = nullptr;
    std::function<void()> next = std::move(m_onHidden);
    deleteLater();
    if (next)
        QTimer::singleShot(0, qApp, next);
}

void CStartupSplash::paintEvent(QPaintEvent*) {
    QPainter(this).drawPixmap(0, 0, m_picture);
}

bool CStartupSplash::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
        HideSplash();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}
