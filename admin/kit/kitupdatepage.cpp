#include "admin/kit/kitupdatepage.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"

bool CKitUpdatePage::Updated(int id) const {
    auto it = updates.find(id);
    return it != updates.end() && it->second;
}

bool CKitUpdatePage::Checked(int id) const {
    auto it = checks.find(id);
    return it != checks.end() && it->second;
}

QWidget* CKitUpdatePage::UpdateLine(QWidget* parent, QCheckBox* update,
                                    const std::vector<QWidget*>& controls) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(update);
    bool stretched = false;
    for (QWidget* control : controls) {
        // Captions keep their width; fields take the rest of the line.
        const bool caption = qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control);
        row->addWidget(control, caption ? 0 : 1);
        stretched = stretched || !caption;
    }
    if (!stretched)
        row->addStretch(1);
    return line;
}

QCheckBox* CKitUpdatePage::AddUpdate(int id, const std::vector<QWidget*>& controls) {
    QCheckBox* box = KitCheck(id, KitTr("Update"), this);
    m_updateBoxes[id] = box;
    m_controls[id] = controls;
    connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
        for (QWidget* control : m_controls[id])
            control->setEnabled(on);
    });
    return box;
}

QCheckBox* CKitUpdatePage::AddSetting(int id, const QString& caption, QWidget* parent) {
    m_settings[id] = KitCheck(id, caption, parent ? parent : this);
    return m_settings[id];
}

void CKitUpdatePage::ShowValues() {
    for (auto& [id, box] : m_settings)
        box->setChecked(Checked(id));
    for (auto& [id, box] : m_updateBoxes) {
        box->setChecked(Updated(id));
        box->setEnabled(std::find(locked.begin(), locked.end(), id) == locked.end());
        for (QWidget* control : m_controls[id])
            control->setEnabled(box->isChecked());
    }
}

void CKitUpdatePage::StoreValues() {
    if (!IsBuilt())
        return;
    for (auto& [id, box] : m_settings)
        checks[id] = box->isChecked();
    for (auto& [id, box] : m_updateBoxes)
        updates[id] = box->isChecked();
}
