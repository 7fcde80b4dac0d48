#pragma once

// A page on which settings may carry an "Update" box: such a setting is written only when its
// box is checked (the bulk update of accounts), and its controls follow the box.

#include <QCheckBox>

#include <map>
#include <vector>

#include "admin/kit/kitdialog.h"

class CKitUpdatePage : public CKitPage {
  public:
    using CKitPage::CKitPage;
    std::map<int, bool> updates; // by Update box id
    std::map<int, bool> checks;  // setting check boxes by id
    // Update boxes a domain administrator may not use.
    std::vector<int> locked;
    bool Updated(int id) const;
    bool Checked(int id) const;

    void ShowValues() override;
    void StoreValues() override;

  protected:
    // An Update box and the controls it enables.
    QCheckBox* AddUpdate(int id, const std::vector<QWidget*>& controls);
    QCheckBox* AddSetting(int id, const QString& caption, QWidget* parent = nullptr);
    // One line: the Update box on the left, then the controls it enables.
    static QWidget* UpdateLine(QWidget* parent, QCheckBox* update, const std::vector<QWidget*>& controls);

  private:
    std::map<int, QCheckBox*> m_updateBoxes;
    std::map<int, std::vector<QWidget*>> m_controls;
    std::map<int, QCheckBox*> m_settings;
};
