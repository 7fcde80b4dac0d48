#pragma once

// The services view, feature 2: the server's thirteen services in a fixed order with their
// state, start mode, address and port; Start, Stop and Setup act on the selected one.

#include <QString>

#include <vector>

#include "admin/kit/kitlistview.h"

struct ServiceRow {
    QString name;
    QString caption;
    QString bindAddress;
    QString port;
    int status = 0;
    int autorun = 0;
    int position = 0;
};

class CSysService : public CKitListView {
  public:
    explicit CSysService(IViewConnection* connection, QWidget* parent = nullptr);
    void Refresh() override;
    void StartSelected() { Control(true); }
    void StopSelected() { Control(false); }
    void SetupSelected();
    void UpdateButtons() override;
    // The element name of the first row with exactly that caption, or "".
    QString ServiceNameOfCaption(const QString& caption) const;
    const std::vector<ServiceRow>& Rows() const { return m_rows; }

  protected:
    void Load() override {}
    void OnModify() override { SetupSelected(); }

  private:
    void Control(bool start);
    // The selected row's element name, "" unless exactly one row is selected.
    QString SelectedName() const;
    // After a saved admin service: the port the connection uses from now on.
    void FollowAdminPort(int newPort, bool restarted);

    std::vector<ServiceRow> m_rows;
};

// The service's default port (0 for an unknown name).
int DefaultServicePort(const QString& name);
