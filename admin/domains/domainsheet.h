#pragma once

// The domain property sheet: six pages, tabbed in both modes; the view writes
// a DomainItem into the pages before it runs and builds one from them after OK. This file
// holds the sheet and its two pages of the domain's own settings; the pages of the
// mailbox defaults are in domaindefaultpages.h and the mailbox pages.

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"

class CMailboxQuotaPage;
class CMailboxRightsPage;
class CAddDomainPage6;
class CAdv2Domain;

// "Basic Parameters" (dialog 147).
class CAddDomainDlg : public CKitPage {
  public:
    CAddDomainDlg();
    // Members.
    QString name, description;
    KitUnitValue storage{QStringLiteral("0"), 1}; // mailboxstorage, storage kind
    QString mailboxTotal = QStringLiteral("0");
    KitUnitValue minQuota{QStringLiteral("3"), 0}; // minmailboxquota, quota kind
    KitUnitValue netStorage{QString(), 0};         // netstorestorage, storage kind
    int pwdEncrypt = 0;
    bool everyoneGroup = false, publicUserInfo = false, pubByself = false, pubAccess = false;
    bool primary = false, nameEditable = true;
    int userType = 0;

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override;
    // The page's checks on the members (also usable without controls).
    int CheckValues() const; // 0 or the string number of the failed check

  private:
    QLineEdit *m_name = nullptr, *m_description = nullptr, *m_type = nullptr, *m_total = nullptr;
    CKitUnitField *m_storage = nullptr, *m_minQuota = nullptr, *m_netStorage = nullptr;
    QComboBox* m_pwd = nullptr;
    QCheckBox *m_everyone = nullptr, *m_public = nullptr, *m_byself = nullptr, *m_access = nullptr;
};

// "Advanced Properties" (dialog 344).
class CAddDomainPage5 : public CKitPage {
  public:
    CAddDomainPage5();
    QString ntDomain, adminMail, visitUrl, visitIp, defaultMailbox;
    bool allowRegister = false, adminConfirm = false, sendNotify = false;
    int allowForward = 0;
    int userType = 0;
    // For the NT-domain check: the view's domain cache and the Basic page (its name).
    const std::vector<DomainItem>* domains = nullptr;
    const CAddDomainDlg* basic = nullptr;

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override;
    int CheckValues() const;

  private:
    void UpdateEnabling();
    QLineEdit *m_nt = nullptr, *m_admin = nullptr, *m_url = nullptr, *m_ip = nullptr, *m_mailbox = nullptr;
    QCheckBox *m_register = nullptr, *m_confirm = nullptr, *m_notify = nullptr;
    QRadioButton* m_forward[3] = {nullptr, nullptr, nullptr};
};

class CDomainSheet : public CKitSheet {
  public:
    explicit CDomainSheet(QWidget* parent = nullptr);
    ~CDomainSheet() override;

    // Add mode: the defaults of a new domain; the primary flag when the server has no domain.
    void SetAddMode(bool primary);
    // Modify mode: the pages filled from the item.
    void SetModifyMode(const DomainItem& item, bool nameEditable, int userType);
    // After OK: the record from the pages, the used counters taken from base.
    DomainItem BuildItem(const DomainItem& base) const;
    void SetDomainCache(const std::vector<DomainItem>* domains);

    CAddDomainDlg* basic;
    CAddDomainPage5* advanced;
    CMailboxQuotaPage* quota;
    CMailboxRightsPage* rights;
    CAddDomainPage6* sendRecv;
    CAdv2Domain* settings;

  private:
    int m_userType = 0;
    uint64_t m_storedMaxQuota = 0;
};
