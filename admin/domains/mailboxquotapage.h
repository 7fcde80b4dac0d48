#pragma once

// The quotas of mailboxes: the domain's defaults for its new mailboxes, an account's own quotas,
// and the bulk update's (each field with an Update box). The three differ in their control ids,
// captions and the fields they hold; the values, the checks on leaving and the enabling rules
// are the page's.

#include <QLineEdit>

#include <array>
#include <functional>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitupdatepage.h"

class CMailboxQuotaPage : public CKitUpdatePage {
  public:
    enum Field { MailQuota, MailCount, Warning, NetQuota, FileCount, SendSize, kFieldCount };
    struct Control {
        int id;     // 0: the page has no such field
        int unitId; // the unit list of a size
        const char* caption;
        const char* note; // beside the field, or nullptr
        int updateId;     // the bulk update's Update box, or 0
    };
    struct Layout {
        const char* title;
        std::array<Control, kFieldCount> controls;
        // Group boxes around the mailbox fields and around the send size, or nullptr.
        const char* mailboxGroup;
        const char* transferGroup;
    };
    static const Layout kDomainDefaults, kAccount, kBulkUpdate;

    explicit CMailboxQuotaPage(const Layout& layout);

    KitUnitValue mailQuota{QStringLiteral("5"), 0}, netQuota{QStringLiteral("50"), 0},
        sendSize{QStringLiteral("0"), 0};
    QString mailNum = QStringLiteral("10000"), warning = QStringLiteral("80"),
            fileNum = QStringLiteral("1000");

    // The checks on leaving: the domain's minimum quota (bytes; a quota below it is raised in
    // place), its net-store storage (a domain administrator may not give an unlimited net store
    // quota then), its mailbox storage and what is free of it (KB, 0 storage unlimited).
    uint64_t minQuota = 0, netStorage = 0, domainStorage = 0, freeStorage = 0;
    bool domainAdmin = false;
    // The sheet's own check when the wizard finishes on this page.
    std::function<bool()> finishCheck;

    // A field a domain administrator may not change: disabled, or its Update box is.
    void Fix(Field field);
    // The fields a domain administrator may not change on an account of the domain.
    void FixForAccounts(const DomainItem& domain);

    // The checks on the members; false after the page's warning.
    bool CheckQuotas();

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override;
    bool OnWizardNext() override { return LeavePage() && (!finishCheck || finishCheck()); }

  private:
    const Layout& m_layout;
    std::array<bool, kFieldCount> m_fixed{};
    CKitUnitField *m_mail = nullptr, *m_net = nullptr, *m_send = nullptr;
    QLineEdit *m_num = nullptr, *m_warning = nullptr, *m_files = nullptr;
};

// The largest quota the pages accept: 2047 MB.
inline constexpr uint64_t kMaxUserQuota = 2146435072;
// The domain's minimum quota rule: a domain administrator cannot leave 0 or go below it, a
// system administrator only cannot go below it with a limited quota.
uint64_t ApplyMinimumQuota(uint64_t quota, uint64_t minimum, bool domainAdmin);
