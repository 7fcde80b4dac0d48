#pragma once

// Dialogs, property sheets and wizards of the views, and the seam through which tests run
// them: KitExec runs a dialog modally, or, while a test hook is set, hands the opened dialog
// to the hook, which sets controls by their control ids (object names), presses buttons and
// returns the result, without a nested event loop.

#include <QDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

#include <functional>
#include <vector>

class CKitDialog : public QDialog {
  public:
    explicit CKitDialog(QWidget* parent = nullptr);
    // Runs once before the dialog is first shown (MFC's OnInitDialog): build, fill, enable.
    virtual void OnInitDialog() {}
    void EnsureInitialised();
    // The OK button's handler: read and check the controls; true closes with Accepted.
    virtual bool OnOK() { return true; }
    virtual void OnCancel() { reject(); }
    // Buttons with ids "1" (OK) and "2" (Cancel) wired to OnOK/OnCancel.
    QPushButton* AddOkCancel(QLayout* layout);
    void PressOk();

    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    bool m_initialised = false;
};

// Runs the dialog: QDialog::exec in the program; the test hook while one is set. The dialog
// is initialised (OnInitDialog) before either. Returns QDialog::Accepted or Rejected.
int KitExec(CKitDialog& dialog);
using KitModalHook = std::function<int(CKitDialog& dialog)>;
void SetKitModalHook(KitModalHook hook);

class CKitSheet;

// One page of a sheet. Its members hold the values (written by the view before the sheet
// runs, read after OK); its controls exist only once the page was first activated.
class CKitPage : public QWidget {
  public:
    explicit CKitPage(const QString& caption);
    const QString& Caption() const { return m_caption; }
    bool IsBuilt() const { return m_built; }
    CKitSheet* Sheet() const { return m_sheet; }

    // Build the controls (once, on first activation), then move the members into them.
    virtual void BuildControls() = 0;
    virtual void ShowValues() {}
    // Controls back into the members and the page's checks; false keeps the page (the
    // check showed its warning).
    virtual bool LeavePage() {
        StoreValues();
        return true;
    }
    // Controls back into the members, without checks (wizard "< Back").
    virtual void StoreValues() {}
    // Each time the page becomes the shown page (after the first ShowValues).
    virtual void OnSetActive() {}
    // Wizard mode: false refuses "Next >" / "Finish" (the page showed its message).
    virtual bool OnWizardNext() { return LeavePage(); }
    // Wizard mode: false keeps "< Back" disabled while the page is shown.
    virtual bool WizardBackAllowed() const { return true; }

  private:
    friend class CKitSheet;
    void Activate();
    QString m_caption;
    CKitSheet* m_sheet = nullptr;
    bool m_built = false;
};

class CKitSheet : public CKitDialog {
  public:
    enum Mode { Tabbed, Wizard };
    CKitSheet(const QString& caption, QWidget* parent = nullptr);
    // Pages in tab order (the sheet owns them).
    void AddPage(CKitPage* page);
    void SetMode(Mode mode) { m_mode = mode; }
    Mode GetMode() const { return m_mode; }
    // Wizard: "Finish" shown on every page instead of only the last.
    void SetFinishAlwaysShown(bool shown) { m_finishAlways = shown; }

    int PageCount() const { return static_cast<int>(m_pages.size()); }
    CKitPage* Page(int index) const { return m_pages.at(static_cast<size_t>(index)); }
    int CurrentPage() const { return m_current; }
    // Leaves the shown page (its checks) and shows the other; false when the page stayed.
    bool SetActivePage(int index);
    QTabWidget* Tabs() const { return m_tabs; }

    void OnInitDialog() override;
    bool OnOK() override;
    void Back();
    void Next();
    void Finish();

  private:
    void UpdateWizardButtons();
    Mode m_mode = Tabbed;
    int m_current = -1;
    bool m_finishAlways = false;
    bool m_switching = false;
    std::vector<CKitPage*> m_pages;
    QTabWidget* m_tabs = nullptr;
    QStackedWidget* m_stack = nullptr;
    QPushButton *m_ok = nullptr, *m_cancel = nullptr, *m_back = nullptr, *m_next = nullptr,
                *m_finish = nullptr;
};
