#pragma once

// The About box with its scrolling credits, and the splash window shown at start.

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>

class CLinkLabel;
class QLabel;

// Credit lines scrolling up like the end titles of a film. A line ending in Tab, LF or CR is
// drawn in style 1, 2 or 3 (that character not shown).
class CAboutScroller : public QWidget {
  public:
    explicit CAboutScroller(QWidget* parent = nullptr);
    void SetCredits(const QString& text, QChar separator);
    void SetSpeed(int index, int periodMs);
    void SetColor(int index, const QColor& colour);
    bool Start();
    void Stop();
    bool IsRunning() const { return m_timer.isActive(); }
    int Period() const { return m_periods[m_speed]; }
    int ScrolledPixels() const { return m_offset; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int Style(const QString& line) const;
    QFont FontOf(int style) const;
    QStringList m_lines;
    QColor m_colours[5];
    int m_periods[3] = {70, 40, 10};
    int m_speed = 1;
    int m_offset = 0;
    QTimer m_timer;
};

struct AdminAboutValues {
    QString systemName, version, companyName, logoFile;
    QString emailText, emailTarget, homeText, homeTarget; // empty text: the link is hidden
};

class CAboutBox : public QDialog {
  public:
    explicit CAboutBox(const AdminAboutValues& values, QWidget* parent = nullptr);
    // Ctrl + double-click: credits in place of the text lines, and back.
    void ToggleCredits();

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    QLabel* m_lines[3];
    CAboutScroller* m_scroller;
};

// The picture shown over the main window at start, for 1500 ms or until a key or mouse press.
class CStartupSplash : public QWidget {
  public:
    // Shows the picture (a missing file shows none); onHidden runs when it goes, or at once
    // when there is no picture.
    static void ShowSplash(QWidget* parent, const QString& pictureFile, std::function<void()> onHidden);
    static CStartupSplash* Current();
    void HideSplash();

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    CStartupSplash(QWidget* parent, QPixmap picture, std::function<void()> onHidden);
    ~CStartupSplash() override;
    QPixmap m_picture;
    QTimer m_timer;
    std::function<void()> m_onHidden;
};
