#pragma once

// Small controls of the frame: the link label, the caption title button over the feature
// views, the caption bar that holds it, and the pane that keeps every feature view and
// shows one.

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QStackedWidget>

#include <map>

// A text that opens its target like a link of a web page.
class CLinkLabel : public QLabel {
  public:
    enum Underline { UnderlineHover = -1, UnderlineNever = 0, UnderlineAlways = 1 };
    explicit CLinkLabel(const QString& text = {}, QWidget* parent = nullptr);
    void SetLinkTarget(const QString& target);
    void SetUnderline(int mode);
    void SetVisited(bool visited);
    bool IsVisited() const { return m_visited; }
    // Opens the target; a failure is shown as a warning.
    void Open();

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void UpdateLook();
    QString m_target;
    int m_underline = UnderlineHover;
    bool m_hover = false;
    bool m_visited = false;
};

// The band at the top of a connection window: the shown feature's caption and icon.
class CCaptionTitleButton : public QAbstractButton {
  public:
    explicit CCaptionTitleButton(QWidget* parent = nullptr);
    void SetIcon(const QIcon& icon, bool large);
    // The height the text and icon need: max(min(line * 1.7, 96), min(icon * 1.5, 96)).
    int RecalcHeight() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QIcon m_icon;
    int m_iconSize = 5;
};

// The caption bar: 32 pixels high, its title button filling it.
class CCaptionBarView : public QWidget {
  public:
    explicit CCaptionBarView(QWidget* parent = nullptr);
    CCaptionTitleButton* TitleButton() const { return m_button; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    CCaptionTitleButton* m_button;
};

// Many views in one pane, one shown. View ids start at 1 and are never reused.
class CMultiViewSplitter : public QStackedWidget {
  public:
    using QStackedWidget::QStackedWidget;
    // The new view becomes the shown one; -1 for no view.
    int AddView(QWidget* view);
    void ShowView(int id);
    QWidget* GetView(int id) const;
    int ShownView() const;

  private:
    int m_nextId = 1;
    std::map<int, QWidget*> m_views;
};
