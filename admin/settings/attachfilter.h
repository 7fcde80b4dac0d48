#pragma once

// The attachment filter tab of the anti-virus view: the filter's switch and limits, and the
// list of file-name patterns and MIME types, edited in the client until the view's Apply.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <vector>

#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitsettingsview.h"

struct AttachFilterItem {
    int enable = 0;
    int type = 0; // 0 file name pattern, otherwise MIME type
    QString pattern, description;
};

class CAttachFilterDlg : public CKitDialog {
  public:
    CAttachFilterDlg(const AttachFilterItem& item, bool add, QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool OnOK() override;
    AttachFilterItem item;

  private:
    void FillSuggestions();
    bool m_add;
    QComboBox *m_type = nullptr, *m_pattern = nullptr;
    QLineEdit* m_description = nullptr;
    QCheckBox* m_enable = nullptr;
};

class CAttachFilterPage : public CKitSettingsPage {
  public:
    CAttachFilterPage();
    void Load(CXmlDoc& reply) override;
    void WriteBody(CAdminRequest& request) const override { WriteSettings(request); }
    // The list (attachfilefilter) and the page's elements of antivirussetup.
    void WriteList(CAdminRequest& request) const;
    void WriteSettings(CAdminRequest& request) const;
    void OnAdd();
    void OnModify();
    void OnDelete();
    const std::vector<AttachFilterItem>& Entries() const { return m_entries; }
    CKitCheckList* List() const { return m_list; }

  private:
    void Fill();
    void UpdateButtons();
    void HeaderClicked(int section);
    std::vector<AttachFilterItem> m_entries;
    bool m_filling = false;
    bool m_headerChecked = false;
    QCheckBox* m_enable;
    QLineEdit *m_maxCount, *m_maxSize;
    CKitCheckList* m_list;
    QPushButton *m_add, *m_modify, *m_delete;
};

void RegisterAttachFilterStrings();
