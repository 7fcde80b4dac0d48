#pragma once

// The statistics view ("Current Statistic", feature 33): the server's counters of every
// service, one group row per service with one row per counter, refreshed by its button and
// by F5 in the tree. It never asks the server to reset them.

#include <map>
#include <string>

#include "admin/kit/kitview.h"
#include "admin/monitor/treelistframe.h"

class CTreeListView : public CKitView {
  public:
    explicit CTreeListView(IViewConnection* connection, QWidget* parent = nullptr);

    // Every counter back to 0, all rows gone, then loaded and filled again.
    void Refresh() override;
    CTreeListCtrl* Tree() const { return m_frame->Tree(); }
    // The counter of the last load ("smtp", "connecttotal"); 0 when not loaded.
    double Value(const std::string& service, const std::string& counter) const;

  private:
    void LoadStatistics();
    void FillStatistics();

    CTreeListFrame* m_frame;
    std::map<std::string, double> m_values; // "service/counter"
};
