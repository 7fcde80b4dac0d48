#pragma once

// The "Mail Templates" page of the system options: subject and text of the seven mails the
// server writes itself, one shown at a time, all seven saved as "{BASE64}" values.

#include <QComboBox>
#include <QLineEdit>
#include <QTextEdit>

#include <array>

#include "admin/kit/kitsettingsview.h"

class CAdvancedTemplatePage : public CKitSettingsPage {
  public:
    static constexpr int kTemplateCount = 7;
    CAdvancedTemplatePage();
    void Load(CXmlDoc& reply) override;
    // Takes the shown template's edits into the tables.
    bool Store() override;
    void WriteBody(CAdminRequest& request) const override;
    void OnSelChangeTemplate();
    QString Subject(int index) const { return m_subjects[static_cast<size_t>(index)]; }
    QString Content(int index) const { return m_contents[static_cast<size_t>(index)]; }

  private:
    void ShowTemplate(int index);

    QComboBox* m_names;
    QLineEdit* m_subject;
    QTextEdit* m_content;
    std::array<QString, kTemplateCount> m_subjects, m_contents;
    int m_current = -1;
};
