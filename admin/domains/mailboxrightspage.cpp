#include "admin/domains/mailboxrightspage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"

namespace {

const char* const kGroups[] = {QT_TRANSLATE_NOOP("Admin", "Services"), QT_TRANSLATE_NOOP("Admin", "Options"),
                               QT_TRANSLATE_NOOP("Admin", "Net assistants"),
                               QT_TRANSLATE_NOOP("Admin", "SMS")};

} // namespace

CMailboxRightsPage::CMailboxRightsPage(const QString& caption, std::vector<MailboxRightBox> boxes,
                                       bool expiryRow)
    : CKitUpdatePage(caption), m_rights(std::move(boxes)), m_expiryRow(expiryRow) {}

void CMailboxRightsPage::Fix(int id) {
    for (const MailboxRightBox& right : m_rights)
        if (right.id == id) {
            if (right.updateId && std::find(locked.begin(), locked.end(), right.updateId) == locked.end())
                locked.push_back(right.updateId);
            m_fixed[id] = true;
        }
}

void CMailboxRightsPage::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    if (m_expiryRow) {
        auto* dateRow = new QHBoxLayout;
        m_hasDate = KitCheck(14690, KitTr("Mailbox expiry date:"), this);
        m_date = new QDateTimeEdit(this);
        m_date->setObjectName(QStringLiteral("1469"));
        m_date->setCalendarPopup(true);
        m_date->setDateRange(QDate(1980, 1, 1), QDate(2035, 12, 31));
        dateRow->addWidget(m_hasDate);
        dateRow->addWidget(m_date, 1);
        layout->addLayout(dateRow);
        connect(m_hasDate, &QCheckBox::toggled, m_date,
                [this](bool on) { m_date->setEnabled(on && !readOnly); });
    }
    auto* grid = new QGridLayout;
    for (int g = 0; g < 4; ++g) {
        auto* group = new QGroupBox(KitTr(kGroups[g]), this);
        if (g == 3)
            group->setObjectName(QStringLiteral("1548"));
        auto* inner = new QVBoxLayout(group);
        for (const MailboxRightBox& right : m_rights) {
            if (right.group != g)
                continue;
            QCheckBox* box = AddSetting(right.id, KitTr(right.caption), group);
            inner->addWidget(right.updateId ? UpdateLine(group, AddUpdate(right.updateId, {box}), {box})
                                            : box);
        }
        inner->addStretch(1);
        grid->addWidget(group, g / 2, g % 2);
    }
    layout->addLayout(grid);
    layout->addStretch(1);
}

void CMailboxRightsPage::ShowValues() {
    CKitUpdatePage::ShowValues();
    for (const MailboxRightBox& right : m_rights) {
        if (right.updateId)
            continue; // the Update box decides
        auto* box = findChild<QCheckBox*>(QString::number(right.id));
        auto fixed = m_fixed.find(right.id);
        box->setEnabled(!readOnly && (fixed == m_fixed.end() || !fixed->second));
    }
    if (m_hasDate && readOnly) {
        m_hasDate->setEnabled(false);
        m_date->setEnabled(false);
    }
}

void CMailboxRightsPage::OnSetActive() {
    if (!m_hasDate)
        return;
    m_date->setDisplayFormat(KitDateFormat() + QStringLiteral(" HH:mm"));
    if (expireTime != 0) {
        m_date->setDateTime(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(expireTime)));
        m_hasDate->setChecked(true);
    } else {
        m_date->setDateTime(QDateTime::currentDateTime());
        m_hasDate->setChecked(false);
    }
    m_date->setEnabled(m_hasDate->isChecked() && !readOnly);
}

void CMailboxRightsPage::StoreValues() {
    if (!IsBuilt())
        return;
    CKitUpdatePage::StoreValues();
    if (m_hasDate)
        expireTime = m_hasDate->isChecked()
                         ? static_cast<uint64_t>(std::max<qint64>(0, m_date->dateTime().toSecsSinceEpoch()))
                         : 0;
}
