#pragma once

// The four pages of the domain sheet with the defaults of the domain's new mailboxes
//. Every control is disabled for a domain administrator (userType not 0).

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QTextEdit>

#include <map>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"

// "Default Mailbox Quota" (dialog 149).
class CAdvDomain : public CKitPage {
  public:
    CAdvDomain();
    KitUnitValue mailQuota{QStringLiteral("20"), 0};
    QString mailNum = QStringLiteral("10000"), warning = QStringLiteral("80");
    KitUnitValue netQuota{QStringLiteral("100"), 0};
    QString fileNum = QStringLiteral("1000");
    int userType = 0;
    bool edited = false; // the page was shown to an administrator who may change it

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override;
    // 0, or the number of the failed check (61272, 61716).
    int CheckValues() const;

  private:
    CKitUnitField *m_mail = nullptr, *m_net = nullptr;
    QLineEdit *m_num = nullptr, *m_warning = nullptr, *m_files = nullptr;
};

// "Default Mailbox Right" (dialog 343).
class CAddDomainPage4 : public CKitPage {
  public:
    CAddDomainPage4();
    uint64_t expireTime = 0;
    // Control id -> checked; the plain rights checked when the field is not 0, the inverted
    // ones (1451 netstore, 1452 calendar, 1454 notes) checked when it is not 1.
    std::map<int, bool> checks;
    int userType = 0;
    void Load(const DomainItem& item);
    void Store(DomainItem& item) const;

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    void OnSetActive() override;
    // The date order of the system: "MM/dd/yyyy", "dd/MM/yyyy" or "yyyy/MM/dd".
    static QString DateFormat();

  private:
    QCheckBox* m_hasDate = nullptr;
    QDateTimeEdit* m_date = nullptr;
    std::map<int, QCheckBox*> m_boxes;
};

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
