#pragma once

// The scheduler view, feature 9: the scheduled tasks of the server (111.15), added, changed
// and deleted through the task dialogs (111.10, 111.13 and 111.12, 111.11).

#include "admin/kit/kitlistview.h"

class CScheduleView : public CKitListView {
  public:
    explicit CScheduleView(IViewConnection* connection, QWidget* parent = nullptr);
    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;

  protected:
    void Load() override;

  private:
    void Report(const std::string& reply);
};

void RegisterScheduleView();
