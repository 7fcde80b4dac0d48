#pragma once

// The pages of the user sheet that edit the account record without requests of their own:
// "Information", "Forward/Reply" and "Sending/Receiving", and the account rights of the
// mailbox rights page.

#include <QCheckBox>
#include <QLineEdit>
#include <QTextEdit>

#include <map>
#include <span>

#include "admin/client/adminrecords.h"
#include "admin/domains/domaindefaultpages.h"
#include "admin/domains/mailboxrightspage.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"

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

// "Right" (dialog 159), or the bulk update's (dialog 349, each right with its Update box).
CMailboxRightsPage* NewUserRightsPage(bool bulk);
// The boxes from an account, or from the domain's defaults for a new one.
void LoadUserRights(CMailboxRightsPage& page, const UserItem& user);
void LoadDefaultUserRights(CMailboxRightsPage& page, const DomainItem& domain);
void StoreUserRights(const CMailboxRightsPage& page, UserItem& user);
// For a domain administrator: the rights the domain denies (for the inverted ones: does not
// allow) are fixed.
void FixUserRights(CMailboxRightsPage& page, const DomainItem& domain);
