#pragma once

// The user property sheet: a wizard of seven pages to add an account, a tabbed sheet of eight
// (with "Status") to change one. The view writes the pages' members through SetAdd or
// SetModify, runs the sheet and builds the account record with Build. The domain's storage
// rules are checked before the sheet closes, so a refusal keeps what was typed.

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>

#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/domains/mailboxquotapage.h"
#include "admin/domains/mailboxrightspage.h"
#include "admin/kit/kitdialog.h"

class CAddUserPage2;
class CAddUserPage5;
class CAddUserPage6;
class CAddUserPage7;
class CAddUserPage8;

// "General" (dialog 157): name, password, authentication, status and expiry.
class CAddUserPage1 : public CKitPage {
  public:
    CAddUserPage1();
    QString userName, fullName, question, answer;
    // The typed new password and its confirmation; empty in modify mode means unchanged.
    QString password, confirm;
    bool nameEditable = true, passwordEnabled = true;
    // Modify mode: an answer is stored (its field starts empty and means unchanged).
    bool modifyMode = false;
    uint64_t expiry = 0;
    int authIndex = 0, statusIndex = 0, schemeIndex = 0;
    bool domainHasNoExpiry = true, domainAdmin = false;

    bool PasswordChanged() const { return !password.isEmpty(); }

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    void OnSetActive() override;
    bool LeavePage() override;
    bool OnWizardNext() override;

  private:
    bool CheckPassword();
    void OnAuthChanged(int index);
    QLineEdit *m_name = nullptr, *m_fullName = nullptr, *m_password = nullptr, *m_confirm = nullptr,
              *m_question = nullptr, *m_answer = nullptr;
    QComboBox *m_auth = nullptr, *m_scheme = nullptr, *m_status = nullptr;
    QCheckBox* m_hasDate = nullptr;
    QDateTimeEdit* m_date = nullptr;
};

class CUserSheet : public CKitSheet {
  public:
    CUserSheet(bool add, QWidget* parent = nullptr);

    // Add mode: the domain's defaults; the everyone group queued when given.
    void SetAdd(const DomainItem& domain, bool domainAdmin, const QString& mainDomain,
                const GroupSummary* everyone);
    // Modify mode: the account, its groups and the usage reply for the Status page.
    void SetModify(const UserItem& user, const DomainItem& domain, bool domainAdmin,
                   const QString& mainDomain, const std::vector<GroupSummary>& groups,
                   const std::string& usageReply, const std::string& address);
    // The record from the pages over base (the cached account, or an empty record to add).
    UserItem Build(const UserItem& base) const;
    // The mailbox quota the pages give, after the domain's minimum.
    uint64_t MailQuota() const;
    // The domain's storage rules on what the pages hold; shows the refusal and shows the
    // Quota page. False when refused.
    bool CheckStorage();

    bool OnOK() override;

    CAddUserPage1* general;
    CAddUserPage6* information;
    CAddUserPage2* groups;
    CMailboxRightsPage* rights;
    CAddUserPage8* sendRecv;
    CAddUserPage7* forward;
    CMailboxQuotaPage* quota;
    CAddUserPage5* status = nullptr;

  private:
    bool m_add;
    bool m_domainAdmin = false;
    DomainItem m_domain;
    // The account's quotas before the change (0 when adding) and whether its net store counted.
    uint64_t m_oldMail = 0, m_oldNet = 0;
    bool m_oldNetOn = false;
};
