#pragma once

// The features of a connection window: one entry of the tree each, identified by its index
// (0 to 49), with a view that the feature views of later parts plug in by a factory.

#include <QString>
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
};

using FeatureViewFactory = std::function<std::unique_ptr<IFeatureView>()>;
// A later part's view for a feature; features without one get an empty page.
void RegisterFeatureView(int index, FeatureViewFactory factory);
std::unique_ptr<IFeatureView> CreateFeatureView(int index);
