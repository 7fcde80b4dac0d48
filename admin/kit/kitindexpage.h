#pragma once

// The index page: an icon list of sub-features; a double-click on
// an entry selects its feature through the connection.

#include <QListWidget>

#include <vector>

#include "admin/kit/kitview.h"

struct KitIndexEntry {
    int stringId; // caption
    int feature;  // the feature it leads to (its icon too)
};

class CKitIndexPage : public CKitView {
  public:
    // listId: the list's control id; entries: per administrator type (FillEntries may be
    // overridden instead).
    CKitIndexPage(IViewConnection* connection, int listId, std::vector<KitIndexEntry> entries,
                  QWidget* parent = nullptr);
    QListWidget* List() const { return m_list; }
    // Rebuilds the entries; no request is sent.
    void Refresh() override;

  protected:
    virtual std::vector<KitIndexEntry> Entries() const { return m_entries; }

  private:
    QListWidget* m_list;
    std::vector<KitIndexEntry> m_entries;
};
