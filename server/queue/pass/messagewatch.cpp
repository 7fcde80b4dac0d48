#include "server/queue/pass/messagewatch.h"

#include "server/foundation/logging.h"
#include "server/foundation/settingssnapshot.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/notices/mailbackup.h"
#include "server/queue/notices/monitoring.h"
#include "server/queue/notices/newmailnotices.h"
#include "server/queue/notices/signapproval.h"
#include "server/queue/servermail/systemmail.h"

namespace {
const char* const WaitForSignature = "wait for the manager to sign the mail";
}

CMessageWatch::CMessageWatch(CQueueStatusFile& file, const QueueStatus& status,
                             std::vector<QueueRecipient>& recipients, const std::filesystem::path& header,
                             const std::filesystem::path& msg)
    : m_file(file), m_status(status), m_recipients(recipients), m_header(header), m_msg(msg),
      m_firstPass(status.flag == QueueFlagNew), m_bounceAddress(GetBounceAddress()) {
    if (!m_firstPass)
        return;
    m_rules = GetWatchRules();
    m_backup = GetSystemSettings().mailBackup;
    m_served.push_back(status.mailfrom);
    for (const auto& r : recipients)
        m_served.push_back(r.rcptto);
}

void CMessageWatch::FirstPassSteps(FirstPassMessage& first) {
    if (!m_firstPass || first.state != FirstPassState::Continue)
        return;
    if (!m_rules.monitor.empty())
        SendMonitorCopies({&first.copies}, m_rules.monitor, m_bounceAddress, m_status.mailfrom,
                          m_status.authuser, first.readHeader, first.readMsg, m_served);
    if (!m_rules.mailSign.empty())
        FindSignatureManagers(m_rules.mailSign, m_status.mailfrom, m_status.authuser, m_remoteManagers,
                              m_localManagers);
    if (m_backup.enable != 0 && m_backup.backupto != 0 &&
        (m_backup.localbackup != 0 || m_backup.remotebackup != 0) && IsLocalAddress(m_status.mailfrom))
        BackUp(m_status.mailfrom, true);
    HoldForSignatures();
    // A signature reply is taken as a decision in the delivery loop instead.
    for (const auto& r : m_recipients)
        if (!IsSignatureReplyAddress(r.rcptto))
            BeforeDelivery(r, first);
}

void CMessageWatch::HoldForSignatures() {
    bool any = false;
    for (auto& r : m_recipients) {
        const auto& managers = r.type != 0 ? m_remoteManagers : m_localManagers;
        if (r.result != RecipientState::Pending || managers.empty() || IsSignatureReplyAddress(r.rcptto))
            continue;
        r.result = RecipientState::Held;
        r.info = WaitForSignature;
        any = true;
    }
    if (!any)
        return;
    // The secret of the reply addresses and the holds go into the pass's
    // record, on disk before any notice naming them is published: a crash
    // never lets held mail out unsigned.
    m_token = NewSignatureToken();
    CXmlDoc& doc = m_file.GetDoc();
    doc.ResetPos();
    if (doc.FindElem("database") && doc.IntoElem() && doc.FindElem("status")) {
        if (doc.FindChildElem("signtoken"))
            doc.SetChildData(m_token);
        else
            doc.AddChildElem("signtoken", m_token);
    }
}

bool CMessageWatch::TakeSignatureReply(QueueRecipient& r) {
    if (r.result != RecipientState::Pending && r.result != RecipientState::Deferred)
        return false;
    switch (HandleSignatureReply(r.rcptto, m_status, m_header, m_msg)) {
    case SignatureReply::Decided:
        WriteLog(QueueLog, "starting delivery: to local %s", WithoutSignatureToken(r.rcptto).c_str());
        WriteLog(QueueLog, "this is reply mail of mail signature");
        r.result = RecipientState::Done;
        r.info.clear();
        return true;
    case SignatureReply::Busy:
        r.result = RecipientState::Deferred;
        r.info = "<" + r.rcptto + ">, the held message is being processed, the decision is taken later";
        return true;
    default:
        return false;
    }
}

void CMessageWatch::BeforeDelivery(const QueueRecipient& r, FirstPassMessage& first) {
    if (!m_firstPass || (r.result != RecipientState::Pending && r.result != RecipientState::Held))
        return;
    bool remote = r.type != 0;
    bool& firstOfSide = remote ? m_firstRemote : m_firstLocal;
    const std::string& copyTo = remote ? m_backup.remotefolder : m_backup.localfolder;
    bool backupOn = m_backup.enable != 0 && (remote ? m_backup.remotebackup : m_backup.localbackup) != 0;
    if (!remote && !m_rules.monitor.empty())
        SendRecipientMonitorCopies({&first.copies}, m_rules.monitor, m_bounceAddress, r.rcptto,
                                   first.readHeader, first.readMsg, m_served);
    if (backupOn && m_backup.backupto == 0 && firstOfSide && !copyTo.empty()) {
        WriteLog(QueueLog, "send backup mail to %s", copyTo.c_str());
        std::string scratch;
        DeliverAndNotify({&first.copies}, m_bounceAddress, copyTo, first.readHeader, first.readMsg, scratch);
    } else if (backupOn && !remote && m_backup.backupto != 0 &&
               (!m_backupStored || m_backup.subfolderbyaddress != 0 || m_backup.subfolderbysendrecv != 0)) {
        BackUp(r.rcptto, false);
    }
    firstOfSide = false;
    bool& noticesSent = remote ? m_remoteNoticesSent : m_localNoticesSent;
    if (r.result == RecipientState::Held && !noticesSent) {
        noticesSent = true;
        SendNotices(first, remote ? m_remoteManagers : m_localManagers, r.rcptto, remote);
    }
}

// The backup folder holds one file per message and copy, named after the
// queued message and replaced by a later copy: a pass made again writes the
// same file, never a second one. It keeps the message as it was received.
void CMessageWatch::BackUp(const std::string& address, bool sent) {
    WriteLog(QueueLog, "store backup mail to backup folder");
    m_backupStored = StoreMailBackup(m_header, m_msg, m_backup.foldername, m_backup.subfolderbyaddress != 0,
                                     address, m_backup.subfolderbysendrecv != 0, sent);
}

void CMessageWatch::SendNotices(FirstPassMessage& first, const std::vector<std::string>& managers,
                                const std::string& recipient, bool remote) {
    std::string queueId = m_file.GetPath().filename().string();
    for (const auto& manager : managers) {
        WriteLog(QueueLog, "send notify mail of signature to %s", manager.c_str());
        std::string info;
        SendSignatureNotice({&first.notices}, manager, recipient, queueId, m_token, remote, first.readHeader,
                            first.readMsg, info);
    }
}
