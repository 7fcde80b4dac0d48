// The IMAP4 service: plain (CImapSession, with STARTTLS) and TLS from the
// first byte (CSecureImapSession). Both share every command handler; each
// keeps its own server name, statistics, log, time-out and admission guard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/foundation/sessioncore.h"
#include "server/imap/folderindex.h"
#include "server/imap/foldernamespace.h"
#include "server/imap/imapcommand.h"
#include "server/imap/sequenceset.h"
#include "platform/fileio.h"
#include "server/mailstore/mailboxstore.h"

struct ImapMimePart;
class CUsageReservation;
class CXmlDoc;

// Class-wide IMAP4 state beyond the core's.
struct ImapClassState : ServiceClassState {
    // Receive time-out of a logged-in session (seconds).
    int timeout = 1800;
};

// Session states.
enum ImapState : int { ImapNotAuthenticated = 0, ImapAuthenticated = 2, ImapSelected = 3 };

class CImapSession : public CSessionClass<CImapSession, CServiceSession, ImapClassState> {
  public:
    CImapSession() : CImapSession("imap4") {}
    ~CImapSession() override;
    CImapSession(const CImapSession&) = delete;
    CImapSession& operator=(const CImapSession&) = delete;

    void SendGreeting() override;
    void Serve(const CStopToken& stop) override;
    bool IsErrorReply(std::string_view reply) const override;
    // Keeps the configured time-out for logged-in sessions; before login the
    // plain service waits 180 seconds for a command.
    void CreateSocket(int timeoutSeconds, bool tls) override;

    void CountMessage();
    void CountAppend();

    // Offers AUTH=NTLM in CAPABILITY of both IMAP4 services.
    static void EnableNtlmAuth(int enable);
    static bool IsNtlmEnabled();
    // The certificate and key STARTTLS uses.
    static void SetCertificateFiles(const std::string& certificate, const std::string& key);

  protected:
    explicit CImapSession(const char* protocol);
    virtual const char* GreetingText() const { return "IMAP4 ready!"; }
    virtual bool OffersStartTls() const { return true; }
    ImapClassState& ImapState() const { return static_cast<ImapClassState&>(ClassState()); }

  private:
    using Handler = bool (CImapSession::*)(const ImapCommand&, bool uid);
    struct CommandEntry {
        const char* name;
        Handler handler;
    };
    static const std::vector<CommandEntry>& CommandTable();

    // False ends the connection.
    bool Dispatch(const ImapCommand& command, int& unknownCount);
    void ReplyError(const ImapCommand& command);
    bool OnUnknownCommand(const ImapCommand& command, bool uid);
    size_t LiteralLimit(const std::string& command) const;
    ImapInput Input();

    // Ends a command that walks many messages once the service stops (it
    // throws): a stop never waits for the rest of a long walk.
    void EndIfStopping() const;

    // Session commands.
    bool OnNoop(const ImapCommand& command, bool uid);
    bool OnCapability(const ImapCommand& command, bool uid);
    bool OnLogout(const ImapCommand& command, bool uid);
    bool OnLogin(const ImapCommand& command, bool uid);
    bool OnAuthenticate(const ImapCommand& command, bool uid);
    bool OnStartTls(const ImapCommand& command, bool uid);
    bool OnUid(const ImapCommand& command, bool uid);
    bool CompleteLogin(const ImapCommand& command, bool ntAuthenticated);
    bool ReadAuthLine(std::string& decoded);

    // Folders.
    bool OnList(const ImapCommand& command, bool uid);
    bool OnLsub(const ImapCommand& command, bool uid);
    bool ListCommand(const ImapCommand& command, bool lsub);
    bool OnStatus(const ImapCommand& command, bool uid);
    bool OnSelect(const ImapCommand& command, bool uid);
    bool OnExamine(const ImapCommand& command, bool uid);
    bool SelectFolder(const ImapCommand& command, bool readOnly);
    bool OnClose(const ImapCommand& command, bool uid);
    bool OnCheck(const ImapCommand& command, bool uid);
    bool OnExpunge(const ImapCommand& command, bool uid);
    bool OnIdle(const ImapCommand& command, bool uid);
    // Leaves the selected folder; expunges first when asked and allowed.
    void CloseFolder(bool expunge);
    // Removes the deleted messages (those in uidSet, when given) that the
    // client was told of before this command (every one when leaving) and
    // returns the untagged lines of the sync it starts with; the removed
    // messages leave the view at the next sync that may announce EXPUNGE.
    // The recent messages are marked as seen by a session.
    std::string ExpungeFolder(bool expunge, const SequenceSet* uidSet, bool leaving = false);
    // Removes the file of an entry marked deleted under the name it has, its
    // size added to freedSize; false when it is not deleted or not there.
    bool RemoveDeleted(const MessageEntry& entry, std::int64_t& freedSize);
    // What a sync of the selected folder may tell besides new messages,
    // which always join the view through an EXISTS that comes first.
    struct ViewSync {
        // Messages that went leave the view, each with its EXPUNGE; without
        // it they keep their numbers (and the view its length).
        bool expunges = false;
        // The flag changes other sessions made (those seen at earlier syncs
        // too) as FETCH responses; otherwise they wait.
        bool flags = false;
        // EXISTS and RECENT even when nothing arrived.
        bool counts = false;
    };
    // The one way the session's view of the selected folder (m_index.entries:
    // the messages announced to the client, in order) changes: EXPUNGE lines
    // for what went, then EXISTS (and RECENT) for what arrived.
    std::string SyncSelected(const ViewSync& ask);
    // Flag changes (seen marks, recent marks, expunge) need the full right on
    // the folder and a folder opened read-write.
    bool CanChangeFlags() const {
        return m_state == ImapSelected && !m_readOnly && m_selected.right == RightFull;
    }
    // Changes a message's flags under the mailbox's lock, starting from the
    // letters its file carries now (another session may have renamed it):
    // change gets the flags and the file name and edits both. False when the
    // message has gone or its file could not be renamed; the entry then
    // keeps what is on disk. A caller that changes many messages passes the
    // lock it holds.
    bool ChangeEntryFlags(MessageEntry& entry,
                          const std::function<void(std::uint32_t& flags, std::string& name)>& change,
                          const CMailboxLock* held = nullptr);
    // Finds the entry's file after another session renamed it; false when
    // it has gone. A caller that holds the mailbox's lock passes it.
    bool FollowEntry(MessageEntry& entry, const CMailboxLock* held = nullptr);
    // The entry's file under the name it has now when that is another one
    // than the entry's; the caller holds the mailbox's lock.
    bool FindEntryFile(MessageEntry& entry);
    // Sets the entry's flags from its file's letters, noting a change that
    // another session made for the next report.
    void TakeFileLetters(MessageEntry& entry);
    // A FETCH response told the client the message's flags: nothing waits.
    void FlagsReported(std::int32_t uid);
    // Notes the messages whose flags another session changed.
    void NoteFlagChanges(const SyncChanges& changes);
    // "* n FETCH (UID u FLAGS (...))" for each message noted, then forgotten.
    std::string TakeFlagUpdates();
    // The sync a command starts with: a UID command may announce EXPUNGE;
    // FETCH, STORE, SEARCH and COPY by number keep sequence numbers. Flag
    // changes wait for a command that reports them (NOOP, IDLE, EXPUNGE): a
    // client reading a FETCH reply expects what it asked for.
    std::string SyncForCommand(bool uid) { return SyncSelected({.expunges = uid}); }

    // Folder commands.
    bool OnCreate(const ImapCommand& command, bool uid);
    bool OnDelete(const ImapCommand& command, bool uid);
    bool OnRename(const ImapCommand& command, bool uid);
    bool OnSubscribe(const ImapCommand& command, bool uid);
    bool OnUnsubscribe(const ImapCommand& command, bool uid);
    bool SubscribeCommand(const ImapCommand& command, bool subscribe);
    // Whether the selected folder is the folder or lies below it.
    bool SelectedWithin(const ImapFolder& folder) const;

    // Message commands.
    bool OnFetch(const ImapCommand& command, bool uid);
    bool OnAppend(const ImapCommand& command, bool uid);
    // Reads and drops the message literal of a refused APPEND when the
    // client sends it unasked; false when the connection must end.
    bool SkipStreamedLiteral(const ImapCommand& command);
    // The target folder's quota for APPEND and COPY, with the limits that
    // hold now (CheckUsageQuota's and ReserveUsage's verdicts; the cause of a
    // -1 is kept for the refusal).
    int CheckFolderQuota(const ImapFolder& folder, std::int64_t size, std::int64_t count);
    int ReserveFolderQuota(const ImapFolder& folder, std::int64_t size, std::int64_t count,
                           CUsageReservation& reservation);
    // The tagged refusal of the last quota verdict, after the tag: text with
    // the code a client can act on; a full disk says so, in the disk's words.
    std::string QuotaRefusal(int verdict, const std::string& text);
    // The tagged refusal, after the tag, of a command whose write to the
    // store failed (what failed, with why: an errno value, 0 when unknown),
    // logged with its cause. A full disk is no fault of the request: the
    // client may try again once there is room. Any other error keeps the
    // command's own text.
    std::string WriteRefusal(const std::string& what, int error, const std::string& text);
    int m_quotaError = 0;
    bool OnStore(const ImapCommand& command, bool uid);
    bool OnCopy(const ImapCommand& command, bool uid);
    bool OnSearch(const ImapCommand& command, bool uid);

    // The quendrix extension: one XML request and one XML reply.
    bool OnQuendrix(const ImapCommand& command, bool uid);
    bool ProcessQuendrixRequest(const std::string& request, std::string& reply);
    void QuendrixGet(CXmlDoc& request, CXmlDoc& reply);
    void QuendrixSet(CXmlDoc& request, CXmlDoc& reply);
    void QuendrixGetWab(CXmlDoc& request, CXmlDoc& reply);
    void QuendrixGetWabMark(CXmlDoc& request, CXmlDoc& reply);
    void QuendrixPutContact(CXmlDoc& request, CXmlDoc& reply);
    std::string BuildQuendrixParams();

    // The step a command is before login; the steps of the first
    // AUTHENTICATE move the session on too.
    Step StepOfCommand(const std::string& name);
    bool m_firstAuthenticate = false;
    int m_state = ImapNotAuthenticated;
    bool m_tlsActive = false;
    bool m_readOnly = false;
    std::string m_userName;
    std::string m_password;
    std::string m_accountAddress;
    CFolderNamespace m_folders;
    ImapFolder m_selected;
    FolderIndex m_index;
    // The selected folder's messages that other sessions renamed.
    CFolderNames m_names;
    // UIDs of messages another session changed, not yet reported.
    std::vector<std::int32_t> m_flagChanges;
    // The last message FETCH read, kept for a client that reads it in pieces.
    std::int32_t m_cacheUid = 0;
    std::string m_cacheText;
    std::unique_ptr<ImapMimePart> m_cacheStructure;
};

class CSecureImapSession : public CSessionClass<CSecureImapSession, CImapSession, ImapClassState> {
  public:
    CSecureImapSession();
    void CreateSocket(int timeoutSeconds, bool tls) override;

  protected:
    const char* GreetingText() const override { return "Secure IMAP4 ready!"; }
    bool OffersStartTls() const override { return false; }
};

// The process-wide listening objects of the two services.
inline CImapSession& ImapListener() {
    return CImapSession::Listener();
}
inline CSecureImapSession& SecureImapListener() {
    return CSecureImapSession::Listener();
}

// Hands the NTLM setting and the certificate files to the IMAP4 services.
bool ApplyImapSettings();
