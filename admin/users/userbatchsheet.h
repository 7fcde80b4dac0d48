#pragma once

// The bulk update sheet: four pages on which every setting has its own "Update" box; only the
// settings whose box is checked are written into each selected account.

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QTextEdit>

#include <map>
#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"

// A page of Update boxes, each enabling the setting controls that follow it.
class CBatchUserPage : public CKitPage {
  public:
    using CKitPage::CKitPage;
    std::map<int, bool> updates; // by Update box id
    std::map<int, bool> checks;  // setting check boxes by id
    // Update boxes a domain administrator may not use.
    std::vector<int> locked;
    bool Updated(int id) const {
        auto it = updates.find(id);
        return it != updates.end() && it->second;
    }
    bool Checked(int id) const {
        auto it = checks.find(id);
        return it != checks.end() && it->second;
    }

    void ShowValues() override;
    void StoreValues() override;

  protected:
    // An Update box (on the row's left) and the controls it enables.
    QCheckBox* AddUpdate(int id, const std::vector<QWidget*>& controls);
    QCheckBox* AddSetting(int id, const QString& caption);

  private:
    std::map<int, QCheckBox*> m_updateBoxes;
    std::map<int, std::vector<QWidget*>> m_controls;
    std::map<int, QCheckBox*> m_settings;
};

// "General" (dialog 347): status, expiry, public contacts.
class CBatchUserPage1 : public CBatchUserPage {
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

// "Right" (dialog 349).
class CBatchUserPage2 : public CBatchUserPage {
  public:
    CBatchUserPage2();
    void BuildControls() override;
};

// "Sending/Receiving" (dialog 354).
class CBatchUserPage4 : public CBatchUserPage {
  public:
    CBatchUserPage4();
    QString domainList;
    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;

  private:
    QTextEdit* m_list = nullptr;
};

// "Quota" (dialog 348).
class CBatchUserPage3 : public CBatchUserPage {
  public:
    CBatchUserPage3();
    KitUnitValue mailQuota{QStringLiteral("5"), 0}, netQuota{QStringLiteral("50"), 0},
        sendSize{QStringLiteral("0"), 0};
    QString mailNum = QStringLiteral("10000"), warning = QStringLiteral("80"),
            fileNum = QStringLiteral("1000");
    uint64_t minQuota = 0, netStorage = 0;
    bool domainAdmin = false;
    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override;

  private:
    CKitUnitField *m_mail = nullptr, *m_net = nullptr, *m_send = nullptr;
    QLineEdit *m_num = nullptr, *m_warning = nullptr, *m_files = nullptr;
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
    CBatchUserPage2* rights;
    CBatchUserPage4* sendRecv;
    CBatchUserPage3* quota;

  private:
    DomainItem m_domain;
    bool m_domainAdmin = false;
};
