#pragma once

// "SMTP Filter": the checks the SMTP service applies to each session and message (the last 13
// option keys), with buttons to the pages that hold their lists.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <functional>

#include "admin/kit/kitsettingsview.h"

class CSmtpFilterPage : public CKitSettingsPage {
  public:
    // showTab: makes another tab of the view current; showRbl: opens the RBL/RWL settings.
    CSmtpFilterPage(std::function<void(int tab)> showTab, std::function<void()> showRbl);
    void Load(CXmlDoc& reply) override;
    bool Store() override;
    void WriteBody(CAdminRequest& request) const override;

  private:
    QCheckBox *m_nullSender, *m_checkAddress, *m_dnsCheck, *m_checkRcpt, *m_checkEhlo, *m_fromDomain,
        *m_rejectEhlo, *m_fromField, *m_toField, *m_spf, *m_trap;
    QComboBox* m_matchType;
    QLineEdit* m_trapMailbox;
};
