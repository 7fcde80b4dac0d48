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
    // the message): copies for the managers of a monitored sender, the
    // backup of sent mail, and the hold of every recipient whose side needs
    // a manager's signature, recorded before any notice goes out.
    void FirstPassSteps(const FirstPassMessage& first);
    // For a recipient not yet delivered: true when it is the reply address
    // of a held message and the reply was taken as a decision (result done)
    // or must wait until that message is free (result deferred).
    bool TakeSignatureReply(QueueRecipient& recipient);
    // On the first pass, before a recipient is tried: backup copies, copies
    // for the managers of a monitored local recipient, and the signature
    // notices at the first held recipient of each side.
    void BeforeDelivery(const QueueRecipient& recipient);

  private:
    void HoldForSignatures();
    void BackUp(const std::string& address, bool sent);
    void SendNotices(const std::vector<std::string>& managers, const std::string& recipient, bool remote);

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
