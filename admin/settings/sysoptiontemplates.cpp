#include "admin/settings/sysoptiontemplates.h"

#include <QFormLayout>

#include "admin/client/adminrequest.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/settings/sysoptionview.h"
#include "common/digests.h"
#include "common/xmldoc.h"

namespace {

struct TemplateName {
    int stringId;
    const char* stem;
};

constexpr TemplateName kTemplates[CAdvancedTemplatePage::kTemplateCount] = {
    {61530, "congratulate"}, {61531, "warning"},    {61532, "bounce"},        {61602, "viruswarning"},
    {61667, "signnotify"},   {61668, "signreject"}, {62873, "filterwarning"},
};

constexpr int kSubjectLimit = 128, kContentLimit = 4096;

} // namespace

CAdvancedTemplatePage::CAdvancedTemplatePage() : CKitSettingsPage(KitString(61669)) {
    auto* form = new QFormLayout(this);
    QStringList names;
    for (const TemplateName& name : kTemplates)
        names << KitString(name.stringId);
    m_names = KitCombo(1241, names, this);
    m_subject = KitEdit(2163, kSubjectLimit, KitPlain, this);
    m_content = KitMultiEdit(2162, kContentLimit, this);
    form->addRow(KitTr("Template name"), m_names);
    form->addRow(KitTr("Subject"), m_subject);
    form->addRow(KitTr("Content"), m_content);
    // Choosing another template is no change; typing is.
    connect(m_subject, &QLineEdit::textChanged, this, [this] { MarkModified(); });
    connect(m_content, &QTextEdit::textChanged, this, [this] { MarkModified(); });
    connect(m_names, &QComboBox::currentIndexChanged, this, [this] { OnSelChangeTemplate(); });
    ShowTemplate(0);
}

void CAdvancedTemplatePage::ShowTemplate(int index) {
    m_current = index;
    KitShowText(m_subject, m_subjects[static_cast<size_t>(index)], kSubjectLimit);
    KitShowLines(m_content, m_contents[static_cast<size_t>(index)]);
}

void CAdvancedTemplatePage::Load(CXmlDoc& reply) {
    bool found = false;
    std::array<bool, kTemplateCount * 2> seen{};
    std::array<QString, kTemplateCount> subjects, contents;
    found = ReadReplySection(reply, "mailtemplate", [&](const std::string& tag, const std::string& data) {
        for (size_t i = 0; i < kTemplateCount; ++i) {
            const std::string stem = kTemplates[i].stem;
            for (int part = 0; part < 2; ++part) {
                if (tag != stem + (part == 0 ? "subject" : "content") || seen[i * 2 + part])
                    continue;
                seen[i * 2 + part] = true;
                (part == 0 ? subjects : contents)[i] = QString::fromUtf8(DecodeBase64Value(data));
            }
        }
    });
    if (!found)
        return;
    m_subjects = subjects;
    m_contents = contents;
    const QSignalBlocker block(m_names);
    m_names->setCurrentIndex(0);
    ShowTemplate(0);
}

void CAdvancedTemplatePage::OnSelChangeTemplate() {
    const int index = m_names->currentIndex();
    if (index < 0 || index >= kTemplateCount)
        return;
    const bool wasModified = View() && View()->IsModified();
    Store();
    ShowTemplate(index);
    if (View() && !wasModified)
        View()->ClearModified();
}

bool CAdvancedTemplatePage::Store() {
    if (m_current >= 0) {
        m_subjects[static_cast<size_t>(m_current)] = m_subject->text();
        m_contents[static_cast<size_t>(m_current)] = KitLines(m_content);
    }
    return true;
}

void CAdvancedTemplatePage::WriteBody(CAdminRequest& request) const {
    request.Open("mailtemplate");
    for (size_t i = 0; i < kTemplateCount; ++i) {
        const std::string stem = kTemplates[i].stem;
        request.Base64Text(stem + "subject", m_subjects[i].toStdString())
            .Base64Text(stem + "content", m_contents[i].toStdString());
    }
    request.Close();
}
