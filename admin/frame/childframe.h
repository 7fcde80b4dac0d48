#pragma once

// One server connection: an MDI child window with the feature tree on the left and, on the
// right, the caption bar over the feature views, one shown at a time.

#include <QMdiSubWindow>
#include <QStringList>
#include <QTreeWidget>

#include <array>
#include <memory>
#include <vector>

#include "admin/frame/features.h"
#include "admin/frame/icons.h"

class CCaptionBarView;
class CChildFrame;
class CMultiViewSplitter;

// The feature tree. Selecting an entry asks the window to show its feature; when the window
// refuses, the selection goes back to the entry shown before.
class CLeftView : public QTreeWidget {
  public:
    explicit CLeftView(CChildFrame* frame);
    void BuildFeatureTree(int userType);
    // The first record with the feature index, or the first record when none has it.
    FeatureRecord FindFeatureItem(int featureIndex) const;
    QTreeWidgetItem* ItemOf(int featureIndex) const;
    int EntryCount() const { return static_cast<int>(m_records.size()); }
    // The width that shows every entry's caption whole, with all branches open.
    int CaptionsWidth() const;

  private:
    void OnSelChanged(QTreeWidgetItem* item);
    void RevertSelection();

    CChildFrame* m_frame;
    std::vector<FeatureRecord> m_records;
    std::vector<QTreeWidgetItem*> m_items;
    QTreeWidgetItem* m_accepted = nullptr;
    bool m_reverting = false;
};

// What the window needs of the main frame.
class IChildFrameOwner {
  public:
    virtual ~IChildFrameOwner() = default;
    virtual void OpenHelpContent() = 0;
    virtual void ChildClosing(CChildFrame* child) = 0;
    // True: a request is in progress and the window closes when it has ended.
    virtual bool DeferClose(CChildFrame* /*child*/) { return false; }
};

class CChildFrame : public QMdiSubWindow, public IViewConnection {
  public:
    explicit CChildFrame(IChildFrameOwner* owner);
    ~CChildFrame() override;

    QString GetHost() const override { return m_host; }
    void SetHost(const QString& host) { m_host = host; }
    int GetPort() const override { return m_port; }
    // Also in the window title, which ends with the port.
    void SetPort(int port) override;
    QString GetCryptKey() const { return m_cryptKey; }
    void SetCryptKey(const QString& key) { m_cryptKey = key; }
    QString GetUserName() const override { return m_userName; }
    void SetUserName(const QString& name) { m_userName = name; }
    int GetUserType() const override { return m_userType; }
    QStringList GetAdminRange() const override { return m_adminRange; }
    void SetAdminRange(const QString& range);
    void SetLoginInfo(int userType, const QString& range);
    QString GetMainDomain() const override { return m_mainDomain; }
    void SetMainDomain(const QString& domain) override { m_mainDomain = domain; }
    QWidget* DialogParent() const override { return const_cast<CChildFrame*>(this); }

    CLeftView* GetLeftView() const { return m_tree; }
    CCaptionBarView* GetCaptionBarView() const { return m_caption; }
    IFeatureView* GetFeatureView(int index) const;
    int CurrentFeature() const { return m_current; }

    bool ShowFeature(int index);
    void SelectFeature(int index) override;
    void SelectFeaturePage(int index, int page) override;
    bool ConfirmLeaveView();
    void RefreshCurrentView() override;
    bool LoadMainDomain();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    IChildFrameOwner* m_owner;
    CLeftView* m_tree;
    CCaptionBarView* m_caption;
    CMultiViewSplitter* m_views;
    std::array<std::unique_ptr<IFeatureView>, kFeatureCount> m_featureViews;
    std::array<int, 100> m_viewTable{};
    int m_current = 0;
    bool m_loggedOut = false;

    QString m_host;
    int m_port = 0;
    QString m_userName;
    int m_userType = -1;
    QStringList m_adminRange;
    QString m_cryptKey;
    QString m_mainDomain;
};
