#pragma once

// The pages of the domain sheet with the defaults of the domain's new mailboxes; the quota
// and rights pages are the mailbox pages the account sheets use too. Every control is disabled
// for a domain administrator (userType not 0).

#include <QCheckBox>
#include <QLineEdit>
#include <QTextEdit>

#include "admin/client/adminrecords.h"
#include "admin/domains/mailboxrightspage.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"

// "Default Mailbox Right" (dialog 343): the rights page with the expiry row. The plain rights
// are checked when the domain's element is not 0, the inverted ones (1451 netstore, 1452
// calendar, 1454 notes) when it is not 1.
CMailboxRightsPage* NewDomainRightsPage();
void LoadDomainRights(CMailboxRightsPage& page, const DomainItem& item);
void StoreDomainRights(const CMailboxRightsPage& page, DomainItem& item);

// "Default Mailbox Send/Recv" (dialog 356).
class CAddDomainPage6 : public CKitPage {
  public:
    // The user sheet's "Sending/Receiving" page is this page under its own caption.
    explicit CAddDomainPage6(const QString& caption = {});
    bool denySend = false, denyRecv = false, allowAll = false, allowListed = false;
    QString domainList;
    int userType = 0;

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;

  protected:
    // The allow boxes and the list follow the deny boxes.
    virtual void UpdateEnabling();
    QCheckBox *m_send = nullptr, *m_recv = nullptr, *m_all = nullptr, *m_listed = nullptr;
    QTextEdit* m_list = nullptr;
};

// "Mailbox Settings" (dialog 287).
class CAdv2Domain : public CKitPage {
  public:
    CAdv2Domain();
    QString signatures = QStringLiteral("5"), contacts = QStringLiteral("100"),
            pop3Accounts = QStringLiteral("5"), pop3Messages = QStringLiteral("100"),
            filters = QStringLiteral("10");
    KitUnitValue pop3Size{QStringLiteral("5"), 0};
    int userType = 0;

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;

  private:
    QLineEdit *m_sig = nullptr, *m_contacts = nullptr, *m_accounts = nullptr, *m_messages = nullptr,
              *m_filters = nullptr;
    CKitUnitField* m_size = nullptr;
};
