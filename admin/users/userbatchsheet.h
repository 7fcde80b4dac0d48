#pragma once

// The bulk update sheet: four pages on which every setting has its own "Update" box; only the
// settings whose box is checked are written into each selected account.

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QTextEdit>

#include "admin/client/adminrecords.h"
#include "admin/domains/mailboxquotapage.h"
#include "admin/domains/mailboxrightspage.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"

// "General" (dialog 347): status, expiry, public contacts.
class CBatchUserPage1 : public CKitUpdatePage {
  public:
    CBatchUserPage1();
    int statusIndex = 0;
    uint64_t expiry = 0;
    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;

  private:
    QComboBox* m_status = nullptr;
    QCheckBox* m_hasDate = nullptr;
    QDateTimeEdit* m_date = nullptr;
};

// "Sending/Receiving" (dialog 354).
class CBatchUserPage4 : public CKitUpdatePage {
  public:
    CBatchUserPage4();
    QString domainList;
    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;

  private:
    QTextEdit* m_list = nullptr;
};

class CBatchUserSheet : public CKitSheet {
  public:
    explicit CBatchUserSheet(QWidget* parent = nullptr);
    // The domain's restrictions for a domain administrator.
    void SetDomain(const DomainItem& domain, bool domainAdmin);
    // The account with every setting whose Update box is checked (mailbox quota after the
    // domain's minimum).
    UserItem Apply(const UserItem& user) const;
    bool MailQuotaUpdated() const;
    bool NetQuotaUpdated() const;

    CBatchUserPage1* general;
    CMailboxRightsPage* rights;
    CBatchUserPage4* sendRecv;
    CMailboxQuotaPage* quota;

  private:
    DomainItem m_domain;
    bool m_domainAdmin = false;
};
