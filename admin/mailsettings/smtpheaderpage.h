#pragma once

// "Mail Header Replace": rules that replace strings in the header of outgoing mail (the
// headerreplace element, one "with:strings:local:remote" text per rule).

#include <QCheckBox>
#include <QLineEdit>
#include <QTextEdit>

#include <vector>

#include "admin/kit/kitlistview.h"
#include "admin/kit/kitsettingsview.h"

struct HeaderReplaceRule {
    QString with;    // the rule's key, compared without case
    QString replace; // ";"-separated
    bool local = false, remote = false;
};

class CHeaderReplacePage : public CKitSettingsPage {
  public:
    CHeaderReplacePage();
    void Load(CXmlDoc& reply) override;
    void WriteBody(CAdminRequest& request) const override;
    const std::vector<HeaderReplaceRule>& Rules() const { return m_rules; }
    CKitReportList* List() const { return m_list; }

  private:
    void RefreshList();
    void OnAdd();
    void OnDelete();
    void ShowRule();
    HeaderReplaceRule* Find(const QString& with);
    std::vector<HeaderReplaceRule> m_rules;
    CKitReportList* m_list;
    QTextEdit* m_replace;
    QLineEdit* m_with;
    QCheckBox *m_local, *m_remote;
};
