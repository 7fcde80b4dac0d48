#pragma once

// The settings view: a tab control of pages with Apply and Reset; modified
// exactly while Apply is enabled; Refresh sends the get command and lets each page read the
// reply; Apply moves the controls into the pages, runs the checks in the declared order and
// sends the set command with every page's body.

#include <QPushButton>
#include <QTabWidget>

#include <vector>

#include "admin/client/adminrequest.h"
#include "admin/kit/kitview.h"

class CXmlDoc;
class CKitSettingsView;

class CKitSettingsPage : public QWidget {
  public:
    explicit CKitSettingsPage(const QString& caption, QWidget* parent = nullptr);
    const QString& Caption() const { return m_caption; }
    // Fills the controls from the reply; the doc's current element is "protocol" and its
    // child position is reset before each page.
    virtual void Load(CXmlDoc& reply) = 0;
    // Controls into the members; false when a value is refused (the page showed the message).
    virtual bool Store() { return true; }
    // The page's checks (after every Store); false: the warning was shown.
    virtual bool Check() { return true; }
    // The page's elements of the set request.
    virtual void WriteBody(CAdminRequest& request) const = 0;
    // Every edit, check box, radio button, combo box and list of the page (at the time of
    // the call) marks the view modified when the administrator changes it.
    void WatchControls();
    void MarkModified();
    CKitSettingsView* View() const { return m_view; }

  private:
    friend class CKitSettingsView;
    QString m_caption;
    CKitSettingsView* m_view = nullptr;
};

class CKitSettingsView : public CKitView {
  public:
    // tabId, applyId, resetId: control ids; get and set: the module, code, sub-code triples.
    CKitSettingsView(IViewConnection* connection, int tabId, int applyId, int resetId,
                     QWidget* parent = nullptr);
    void SetCommands(int getModule, int getCode, int getSub, int setModule, int setCode, int setSub);
    void AddPage(CKitSettingsPage* page);
    // The order of the checks (page indexes); default: tab order.
    void SetCheckOrder(std::vector<int> order) { m_checkOrder = std::move(order); }
    CKitSettingsPage* Page(int index) const { return m_pages.at(static_cast<size_t>(index)); }
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    void SelectPage(int index);
    void ShowPage(int page) override { SelectPage(page); }
    QTabWidget* Tabs() const { return m_tabs; }
    QPushButton* ApplyButton() const { return m_apply; }
    QPushButton* ResetButton() const { return m_reset; }

    void Refresh() override;
    bool IsModified() const override { return m_apply->isEnabled(); }
    bool SaveChanges() override { return Apply(); }
    // True when the set command succeeded. A view whose save is not a get/set pair overrides it;
    // the Apply button and SaveChanges run the override.
    virtual bool Apply();
    void Reset() { Refresh(); }
    void MarkModified();
    void ClearModified();

  protected:
    // The whole set request; default: each page's body in tab order.
    virtual void BuildSetRequest(CAdminRequest& request) const;
    // Tells what the set request's reply says; true when saved. Default: KitReportChangeReply.
    virtual bool ReportSetReply(const KitReply& reply);

  private:
    QTabWidget* m_tabs;
    QPushButton *m_apply, *m_reset;
    std::vector<CKitSettingsPage*> m_pages;
    std::vector<int> m_checkOrder;
    int m_get[3] = {0, 0, 0}, m_set[3] = {0, 0, 0};
    bool m_loading = false;
};
