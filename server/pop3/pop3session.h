// The POP3 service: plain (CPop3Session) and TLS from the first byte
// (CSecurePop3Session). Both share every command handler; each keeps its own
// server name, statistics, log and admission guard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <set>
#include <vector>

#include "server/foundation/sessioncore.h"
#include "server/foundation/userpasslogin.h"
#include "server/mailstore/mailboxstore.h"

// One message of the maildrop as listed.
struct Pop3MessageEntry {
    std::uint64_t size = 0;      // octets RETR sends, stuffing undone: STAT and LIST
    std::uint64_t quotaSize = 0; // from ",S=" of the name, else the size on disk
    std::uint64_t inode = 0;     // kept by the renames of other sessions
    std::string fileName;        // name inside INBOX when listed
    std::string uidl;            // unique within the maildrop
};

// INBOX as listed, oldest message first. Never changed once made: the logins
// that find the folder as it was share one.
struct Pop3Listing {
    std::vector<Pop3MessageEntry> messages;
    std::uint64_t totalSize = 0;
};

class CPop3Session : public CSessionClass<CPop3Session>, protected CUserPassLogin {
  public:
    CPop3Session() : CSessionClass("pop3") {}
    ~CPop3Session() override;
    CPop3Session(const CPop3Session&) = delete;
    CPop3Session& operator=(const CPop3Session&) = delete;

    void SendGreeting() override;
    void Serve(const CStopToken& stop) override;
    Step StepOf(std::string_view line) override;
    bool IsErrorReply(std::string_view reply) const override;

    // Offers NTLM in CAPA and AUTH of both POP3 services.
    static void EnableNtlmAuth(int enable);
    static bool IsNtlmEnabled();

  protected:
    // The greeting's first words ("POP3 ready" or "Secure POP3 ready").
    virtual const char* GreetingText() const { return "POP3 ready"; }

  private:
    // False ends the connection.
    bool Dispatch(const std::string& line, int& unrecognized);

    // Authorization state.
    void OnUser(const std::string& arg);
    bool OnPass(const std::string& arg);
    bool OnApop(const std::string& arg);
    bool OnAuth(const std::string& arg);
    bool AuthLogin(const std::string& initial);
    bool AuthPlain(const std::string& initial, bool hasInitial);
    bool AuthNtlm(const std::string& arg);
    void OnCapa();
    void OnUnknownCommand(const std::string& text);
    // A client line of AUTH: its length, 0 when none could be read; tooLong
    // when it was over-long (its head kept, the rest dropped).
    size_t ReadAuthLine(std::string& line, bool& tooLong);
    // True (after the reply) when the client answered a challenge with "*".
    bool AuthCancelled(const std::string& line);
    // apopDigest: the client's APOP digest, checked instead of a password.
    bool CompleteLogin(bool ntAuthenticated, const std::string* apopDigest = nullptr);
    std::string CompleteUserName();
    bool LockMaildrop();

    // Transaction state.
    void ScanMaildrop();
    // Opens the message's file wherever another session renamed it; -1 when it has gone.
    int OpenMessage(const Pop3MessageEntry& entry);
    bool IsDeleted(size_t index) const { return m_deleted.count(index) != 0; }
    int ParseMessageNumber(const std::string& arg);
    void OnStat();
    void OnList(const std::string& arg);
    void OnUidl(const std::string& arg);
    void OnTop(const std::string& arg);
    void OnRetr(const std::string& arg);
    void OnDele(const std::string& arg);
    void OnLast(const std::string& arg);
    void OnNoop();
    void OnRset();
    void OnQuit();
    void CloseAfterError();
    // Sends message number's file from the start; lines < 0 sends it whole,
    // otherwise the header and that many body lines.
    void SendMessage(int number, long lines);
    void UpdateMailbox();
    std::filesystem::path InboxFolder() const { return m_mailboxFolder / "INBOX"; }

    std::string m_apopTimestamp;
    std::filesystem::path m_mailboxFolder;
    std::shared_ptr<const Pop3Listing> m_maildrop = std::make_shared<Pop3Listing>();
    // Indexes of the messages marked by DELE, and their bytes.
    std::set<size_t> m_deleted;
    std::uint64_t m_deletedSize = 0;
    CMessageFileIndex m_messageIndex{{}};
    int m_maildropLock = -1; // flock held on the mailbox while logged in
};

class CSecurePop3Session : public CSessionClass<CSecurePop3Session, CPop3Session> {
  protected:
    const char* GreetingText() const override { return "Secure POP3 ready"; }
};

// The process-wide listening objects of the two services.
inline CPop3Session& Pop3Listener() {
    return CPop3Session::Listener();
}
inline CSecurePop3Session& SecurePop3Listener() {
    return CSecurePop3Session::Listener();
}

// Hands the NT-authentication setting of the server to the POP3 services.
bool ApplyPop3Settings();
