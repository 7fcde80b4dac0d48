#pragma once

// The features of a connection window: one entry of the tree each, identified by its index
// (0 to 49), with a view that the feature views of later parts plug in by a factory.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

inline constexpr int kFeatureCount = 50;
inline constexpr int kHelpFeature = 49;

struct FeatureInfo {
    int index;
    const char* caption;
    int parent;       // feature index of the entry above, -1 for the root
    bool domainAdmin; // in a domain administrator's tree
};

// The feature table (index 21 has no feature).
const FeatureInfo* FindFeature(int index);
int FeatureIconIndex(int index);
// The settings features, whose views are asked before they are left.
bool IsSettingsFeature(int index);

// One entry of a window's tree, in the order the tree shows them.
struct FeatureRecord {
    QString caption;
    int parent = -1; // position of the parent record, -1 for the root
    int iconIndex = 0;
    int featureIndex = 0;
};
// The tree of a system administrator (type 0, 49 entries) or domain administrator (15).
std::vector<FeatureRecord> BuildFeatureRecords(int userType);

// What the window needs of a feature view.
class IFeatureView {
  public:
    virtual ~IFeatureView() = default;
    virtual QWidget* Widget() = 0;
    virtual void Refresh() = 0;
    // Settings views: unsaved changes, and saving them (false when the save failed).
    virtual bool IsModified() const { return false; }
    virtual bool SaveChanges() { return true; }
    // Tab hosts: brings the page of that index to the front.
    virtual void ShowPage(int /*page*/) {}
};

// What a feature view gets of its connection window.
class IViewConnection {
  public:
    virtual ~IViewConnection() = default;
    // The server's primary domain as loaded after the login (empty when that failed).
    virtual QString GetMainDomain() const = 0;
    virtual void SetMainDomain(const QString& domain) = 0;
    // 0 system administrator, 1 domain administrator, -1 before the login.
    virtual int GetUserType() const = 0;
    // The domains a domain administrator may manage; empty for a system administrator.
    virtual QStringList GetAdminRange() const = 0;
    virtual QString GetUserName() const = 0;
    // Selects the feature's tree entry (shows and refreshes its view), or refreshes the view
    // when the entry is already selected.
    virtual void SelectFeature(int index) = 0;
    // The same, then the page of a tab host brought to the front.
    virtual void SelectFeaturePage(int index, int /*page*/) { SelectFeature(index); }
    virtual void RefreshCurrentView() = 0;
    // The window the views' dialogs and message boxes belong to (may be nullptr).
    virtual QWidget* DialogParent() const = 0;
    // The host as the administrator typed it at connect, and the admin port of the
    // connection's later requests (0: the default port).
    virtual QString GetHost() const { return {}; }
    virtual int GetPort() const { return 0; }
    virtual void SetPort(int /*port*/) {}
};

using FeatureViewFactory = std::function<std::unique_ptr<IFeatureView>()>;
// A later part's view for a feature; features without one get an empty page.
void RegisterFeatureView(int index, FeatureViewFactory factory);
std::unique_ptr<IFeatureView> CreateFeatureView(int index);

// The form every view of subsystems 13 to 16 registers with: the factory gets the connection
// window it lives in. Registered views are created by the window with its connection;
// RegisterFeatureView and RegisterConnectedView replace each other for an index.
using ConnectedViewFactory = std::function<std::unique_ptr<IFeatureView>(IViewConnection& connection)>;
void RegisterConnectedView(int index, ConnectedViewFactory factory);
std::unique_ptr<IFeatureView> CreateFeatureView(int index, IViewConnection& connection);
