#pragma once

// The pages of the user sheet that edit the account record without requests of their own:
// "Right", "Quota", "Information", "Forward/Reply" and "Sending/Receiving".

#include <QCheckBox>
#include <QLineEdit>
#include <QTextEdit>

#include <functional>
#include <map>
#include <span>

#include "admin/client/adminrecords.h"
#include "admin/domains/domaindefaultpages.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"

// "Right" (dialog 159): one check box per right; a domain administrator may not change what
// the domain fixes.
class CAddUserPage3 : public CKitPage {
  public:
    CAddUserPage3();
    std::map<int, bool> checks;    // by control id
    std::map<int, bool> changable; // by control id: a domain administrator may change it
    bool domainAdmin = false;

    // The boxes from a record (an account, or the domain's defaults for a new one) and the
    // may-change flags from the domain.
    void Load(const UserItem& user, const DomainItem& domain);
    void LoadDefaults(const DomainItem& domain);
    void Store(UserItem& user) const;

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;

  private:
    std::map<int, QCheckBox*> m_boxes;
};

// "Quota" (dialog 160).
class CAddUserPage4 : public CKitPage {
  public:
    CAddUserPage4();
    KitUnitValue mailQuota{QStringLiteral("5"), 0}, netQuota{QStringLiteral("50"), 0},
        sendSize{QStringLiteral("0"), 0};
    QString mailNum = QStringLiteral("10000"), warning = QStringLiteral("80"),
            fileNum = QStringLiteral("1000");
    uint64_t minQuota = 0;      // bytes
    uint64_t domainStorage = 0; // KB, 0 unlimited
    uint64_t domainNetStorage = 0;
    uint64_t freeStorage = 0; // KB
    bool domainNetOn = true, domainAdmin = false;
    // The sheet's own check when the wizard finishes on this page.
    std::function<bool()> finishCheck;

    // The edits' checks on the members; raises a quota below the minimum.
    bool CheckQuotas();
    void Store(UserItem& user) const;

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override;
    bool OnWizardNext() override { return LeavePage() && (!finishCheck || finishCheck()); }

  private:
    CKitUnitField *m_mail = nullptr, *m_net = nullptr, *m_send = nullptr;
    QLineEdit *m_num = nullptr, *m_warning = nullptr, *m_files = nullptr;
};

// "Information" (dialog 216).
class CAddUserPage6 : public CKitPage {
  public:
    CAddUserPage6();
    QString homePhone, mobile, homeAddress, unit, jobTitle, office, officePhone, description;
    bool publicInfo = false;
    bool domainNoPublic = false, domainAdmin = false;

    void Load(const UserItem& user);
    void Store(UserItem& user) const;

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override;

  private:
    std::map<int, QLineEdit*> m_edits;
    QTextEdit* m_description = nullptr;
    QCheckBox* m_public = nullptr;
};

// "Forward/Reply" (dialog 342).
class CAddUserPage7 : public CKitPage {
  public:
    CAddUserPage7();
    QString forwardAddr;
    bool saveCopy = false, autoReply = false;
    bool forwardAllowed = true, replyAllowed = true, domainAdmin = false;

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;

  private:
    QTextEdit* m_forward = nullptr;
    QCheckBox *m_copy = nullptr, *m_reply = nullptr;
};

// "Sending/Receiving" (dialog 353): the domain's page of the same controls; a domain
// administrator may not change what the account's domain fixes.
class CAddUserPage8 : public CAddDomainPage6 {
  public:
    CAddUserPage8();
    bool sendFixed = false, recvFixed = false, domainAdmin = false;

    void OnSetActive() override { UpdateEnabling(); }

  protected:
    void UpdateEnabling() override;
};

// The account rights of the Right pages: the check box, its captions on the sheet and on the
// bulk update, the bulk update's Update box, the account's element and the domain's that fixes
// it for a domain administrator (none for the two a domain cannot fix).
struct UserRight {
    int id;
    const char* caption;
    const char* batchCaption; // nullptr: the same
    int batchUpdateId;
    uint64_t UserItem::*user;
    uint64_t DomainItem::*domain;
    bool inverted; // the box says "Disable" for an element that is 1 when allowed
    int group;     // 0 services, 1 options, 2 net assistants, 3 SMS
};
std::span<const UserRight> UserRights();
bool RightBoxFrom(uint64_t value, bool inverted);
uint64_t RightValue(bool checked, bool inverted);
// The captions of the right groups.
inline constexpr const char* kRightGroups[] = {
    QT_TRANSLATE_NOOP("Admin", "Services"), QT_TRANSLATE_NOOP("Admin", "Options"),
    QT_TRANSLATE_NOOP("Admin", "Net assistants"), QT_TRANSLATE_NOOP("Admin", "SMS")};

// The checks both Quota pages make: lengths, the 2048 MB limit, the domain's minimum (raised
// in place, shown as bytes in mailField when given) and a domain administrator's net store.
// False after the page's warning.
bool CheckQuotaValues(QWidget* page, KitUnitValue& mailQuota, const KitUnitValue& netQuota,
                      const KitUnitValue& sendSize, uint64_t minQuota, uint64_t netStorage, bool domainAdmin,
                      CKitUnitField* mailField);

// The largest quota the pages accept: 2047 MB.
inline constexpr uint64_t kMaxUserQuota = 2146435072;
// The domain's minimum quota rule: a domain administrator cannot leave 0 or go below it, a
// system administrator only cannot go below it with a limited quota.
uint64_t ApplyMinimumQuota(uint64_t quota, uint64_t minimum, bool domainAdmin);
