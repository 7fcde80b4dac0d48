#pragma once

// "Add Filter Rule" and "Edit Filter Rule": one filter rule, simple or combined, and the
// body of elements the rules view sends for it.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include <cstdint>
#include <string>

#include "admin/kit/kitdialog.h"

class CAdminRequest;
class CXmlDoc;

class CFilterRuleDlg : public CKitDialog {
  public:
    // The add dialog with the order number of the new rule.
    explicit CFilterRuleDlg(uint32_t orderId, QWidget* parent = nullptr);
    // The edit dialog on the "protocol" element of a get reply (positioned by OpenKitReply).
    CFilterRuleDlg(CXmlDoc& reply, QWidget* parent = nullptr);

    void OnInitDialog() override;
    bool OnOK() override;
    // The rule's elements, after OK.
    void BuildBody(CAdminRequest& request) const;

    void OnCombination();

  private:
    struct Loaded {
        QString name, content, addresses;
        std::string keyword, type;
        uint32_t orderId = 0;
        bool enable = false, deliverTo = false, continueNext = false;
        int action = 0;
    };
    void LoadRule(CXmlDoc& reply);
    void SetMode();
    void OnKeywordChange();
    void OnTypeChange();
    void OnActionChange(int action);
    std::string KeywordValue() const;
    std::string TypeValue() const;

    bool m_edit;
    Loaded m_rule;
    std::string m_combination;
    int m_contentLimit = 64;
    QLineEdit *m_name = nullptr, *m_addresses = nullptr;
    QComboBox *m_keyword = nullptr, *m_type = nullptr;
    QPushButton* m_combinationButton = nullptr;
    QTextEdit* m_content = nullptr;
    QCheckBox *m_enable = nullptr, *m_deliverTo = nullptr, *m_continue = nullptr;
    QRadioButton* m_actions[3] = {};
};
