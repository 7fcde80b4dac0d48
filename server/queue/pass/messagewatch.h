// The queue pass's steps of monitoring, mail backup and signature approval
// for one message: what they share from the first pass to the last recipient.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/systemconfig.h"
#include "server/queue/notices/monitorconfig.h"
#include "server/queue/pass/firstpass.h"
#include "server/queue/store/queuestatus.h"

class CMessageWatch {
  public:
    // Copies the rules and the backup settings for the pass.
    CMessageWatch(CQueueStatusFile& file, const QueueStatus& status, std::vector<QueueRecipient>& recipients,
                  const std::filesystem::path& header, const std::filesystem::path& msg);

    // After the content checks of the first pass (nothing once they ended
    // the message): copies for the managers of a monitored sender or local
    // recipient, backups, the hold of every recipient whose side needs a
    // manager's signature and the notices to those managers. Copies and
    // notices join the pass's commits; the holds and their secret are
    // written into the status document, saved by the pass's record before
    // any notice naming them is published.
    void FirstPassSteps(FirstPassMessage& first);
    // The holds wait in the status document for the pass's record.
    bool NeedsRecord() const { return !m_token.empty(); }
    // For a recipient not yet delivered: true when it is the reply address
    // of a held message and the reply was taken as a decision (result done)
    // or must wait until that message is free (result deferred).
    bool TakeSignatureReply(QueueRecipient& recipient);

  private:
    // For each recipient of the first pass, in order: backup copies, copies
    // for the managers of a monitored local recipient, and the signature
    // notices at the first held recipient of each side.
    void BeforeDelivery(const QueueRecipient& recipient, FirstPassMessage& first);
    void HoldForSignatures();
    void BackUp(const std::string& address, bool sent);
    void SendNotices(FirstPassMessage& first, const std::vector<std::string>& managers,
                     const std::string& recipient, bool remote);

    CQueueStatusFile& m_file;
    const QueueStatus& m_status;
    std::vector<QueueRecipient>& m_recipients;
    std::filesystem::path m_header, m_msg;
    bool m_firstPass;
    std::string m_bounceAddress;
    WatchRules m_rules;
    MailBackupSettings m_backup;
    std::vector<std::string> m_served;
    std::vector<std::string> m_remoteManagers, m_localManagers;
    std::string m_token;
    bool m_backupStored = false;
    bool m_firstLocal = true, m_firstRemote = true;
    bool m_localNoticesSent = false, m_remoteNoticesSent = false;
};
