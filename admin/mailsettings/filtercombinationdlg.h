#pragma once

// "Filter Combination": the conditions of a combined filter rule and how they join.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "admin/kit/kitdialog.h"
#include "admin/kit/kitlistview.h"
#include "admin/mailsettings/filtercondition.h"

class CFilterCombinationDlg : public CKitDialog {
  public:
    explicit CFilterCombinationDlg(QWidget* parent = nullptr);
    // Before the dialog opens (only with a non-empty text).
    void LoadCombination(const std::string& text) { ParseCombination(text, m_combination); }
    // After OK.
    std::string BuildCombination() const { return ::BuildCombination(m_combination); }
    const FilterCombination& Combination() const { return m_combination; }

    void OnInitDialog() override;
    bool OnOK() override;
    void OnAddCondition();
    void OnDeleteCondition();
    void OnListClick();

  private:
    void OnTypeChange();
    void FillList();
    FilterCombination m_combination;
    CKitReportList* m_list = nullptr;
    QComboBox *m_keyword = nullptr, *m_type = nullptr;
    QLineEdit* m_content = nullptr;
    QRadioButton *m_and = nullptr, *m_or = nullptr;
};
