#pragma once

// The "Basic Parameters" page of the system options: service banner, report address, the
// server's folders and the log rotation. It sends only its own elements of "parameter";
// the server keeps the others (backup, registration) as they are.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>
#include <vector>

#include "admin/kit/kitsettingsview.h"

class CAdvancedGeneralPage : public CKitSettingsPage {
  public:
    CAdvancedGeneralPage();
    void Load(CXmlDoc& reply) override;
    bool Store() override;
    // The report address, then the store and queue paths.
    bool Check() override;
    void WriteBody(CAdminRequest& request) const override;
    // The connection's host: Browse works only on the server's own machine.
    void SetHost(const QString& host);
    void OnBrowse(int index);

  private:
    void ApplySizeUnit();
    void ShowRotation();

    QLineEdit *m_banner, *m_report, *m_history, *m_size;
    std::vector<QLineEdit*> m_paths;
    std::vector<QPushButton*> m_browse;
    QCheckBox* m_rotate;
    QComboBox* m_unit;
    // The stored size, sent back unchanged until the administrator edits the size or unit
    // (a size that does not fit the unit's digits is shown whole, never cut).
    uint64_t m_storedSize = 1048576;
    bool m_sizeEdited = false;
    int m_historyValue = 5;
};
