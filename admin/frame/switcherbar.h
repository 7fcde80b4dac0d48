#pragma once

// The bar along the bottom of the main window with one button per connection window, in the
// style of a task bar. Buttons that do not fit are reached through the overflow button.

#include <QAbstractButton>
#include <QToolButton>
#include <QWidget>

#include <vector>

class QMdiArea;
class QMdiSubWindow;

class CSwitcherButton : public QAbstractButton {
  public:
    CSwitcherButton(QMdiSubWindow* frame, const QIcon& icon, QWidget* parent);
    QMdiSubWindow* Frame() const { return m_frame; }
    void SetActive(bool active);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QMdiSubWindow* m_frame;
    bool m_active = false;
};

class CWindowSwitcherBar : public QWidget {
  public:
    explicit CWindowSwitcherBar(QMdiArea* area, QWidget* parent = nullptr);
    // 1 when the button was added and the buttons are at least 100 pixels wide, else 0.
    int AddButton(QMdiSubWindow* frame, const QIcon& icon);
    int RemoveButton(QMdiSubWindow* frame);

    int ButtonCount() const { return static_cast<int>(m_buttons.size()); }
    int ShownCount() const { return m_shown; }
    int ButtonWidth() const { return m_buttonWidth; }
    int ActiveIndex() const { return m_active; }
    CSwitcherButton* Button(int index) const { return m_buttons[static_cast<size_t>(index)]; }
    QToolButton* OverflowButton() const { return m_more; }
    // The hidden buttons' titles, as the overflow menu lists them.
    QStringList HiddenTitles() const;
    // Brings the frame of the button to the front, restoring it when minimised.
    void Activate(int index);
    QSize sizeHint() const override { return {400, 22}; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void LayOut(int width);
    void FollowActiveFrame();
    void ShowOverflowMenu();
    int ClientWidth() const { return width(); }

    QMdiArea* m_area;
    QToolButton* m_more;
    std::vector<CSwitcherButton*> m_buttons;
    int m_shown = 0;
    int m_buttonWidth = 180;
    int m_active = -1;
};
