#pragma once

// The "Webmail Setup" page of the system options: the login form, web administration, the
// default signature, session and draft times, the session cookie, the bulletin board folder
// and what users may do with SMS from webmail.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTextEdit>

#include <string>
#include <vector>

#include "admin/kit/kitsettingsview.h"

struct PublicMailboxEntry {
    std::string stored; // as the server sent it (IMAP modified UTF-7)
    QString display;
};

class CAdvancedWebmailPage : public CKitSettingsPage {
  public:
    CAdvancedWebmailPage();
    void Load(CXmlDoc& reply) override;
    bool Store() override;
    void WriteBody(CAdminRequest& request) const override;

  private:
    struct Duration {
        QLineEdit* edit;
        QComboBox* unit;
    };
    static void ShowDuration(const Duration& field, uint64_t seconds);
    static uint64_t Seconds(const Duration& field);
    void ShowEnabling();

    QCheckBox *m_noDomainList, *m_webAdmin, *m_showWebAdmin, *m_getPassword, *m_autoLogin, *m_html,
        *m_autosave, *m_cookie, *m_setupSms, *m_sendSms;
    QTextEdit* m_signature;
    Duration m_session, m_autosaveEvery;
    QComboBox* m_board;
    std::vector<PublicMailboxEntry> m_mailboxes;
    // A stored folder that no public mailbox equals exactly: kept until another is chosen.
    std::string m_unmatchedBoard;
};
