#pragma once
// The panel's look: the video area (a picture and a one-line message drawn
// from an off-screen copy), the status line (a blue gradient with text) and
// flat picture buttons that swap pictures while the pointer is over them.

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

class CBitmapStatic : public QWidget {
    Q_OBJECT
  public:
    explicit CBitmapStatic(QWidget* parent = nullptr);
    // Shown from the next Redraw on.
    void SetText(const QString& text, const QColor& colour);
    void SetBitmap(int resourceId);
    void Redraw(bool withPicture);

    QString Text() const { return m_text; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QPixmap m_surface; // keeps the size it was made with
    QPixmap m_picture;
    QString m_text;
    QColor m_background{0, 0, 0};
    QColor m_textColour{255, 255, 255};
};

class CShadowStatic : public QWidget {
    Q_OBJECT
  public:
    explicit CShadowStatic(QWidget* parent = nullptr);
    // Repaints at once.
    void SetText(const QString& text);
    QString Text() const { return m_text; }
    // The colour of pixel row `row` of a status line `height` rows high.
    QColor RowColour(int row, int height) const;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString m_text = QStringLiteral("Shadow Static");
    QColor m_textColour{0, 0, 0};
    QColor m_top{39, 109, 205};
    QColor m_bottom{97, 149, 218};
};

class CImageButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit CImageButton(QWidget* parent = nullptr);
    // 0 done, 1 a picture without a readable size, 2 no mask could be made.
    int SetStatePictures(int hoverId, const QColor& hoverSeeThrough, int normalId,
                         const QColor& normalSeeThrough);
    void EnableTransparency(bool repaint);

    // The picture drawn in the present state (for tests).
    const QPixmap& CurrentPicture() const;

  protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void changeEvent(QEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

  private:
    void EndHover();

    bool m_hovered = false;
    bool m_transparent = false;
    bool m_drawBorder = true;
    QPixmap m_hoverPicture;
    QPixmap m_normalPicture;
};

// The pictures of the panel by their resource numbers (generated artwork).
QPixmap PanelPicture(int resourceId);
