// The SMTP service: one session class for the plain port (with STARTTLS) and
// its TLS twin for SMTP over TLS. Settings, lists and the held list are
// class-wide and shared by both; each class keeps its own name, log,
// statistics and admission guard.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/foundation/sessioncore.h"

using SmtpStatistics = ServiceStatistics;

// One held client address (it named a trap mailbox).
struct HeldIpEntry {
    std::string address; // at most 64 characters
    std::time_t heldSince = 0;
};

// The SMTP options and check switches as the session reads them.
struct SmtpSessionOptions {
    std::int64_t maxmessagesize = 0;
    std::int64_t maxmessagesizeincoming = 0;
    std::int64_t maxmessagesizeoutcoming = 0;
    int maxrcpttocount = 0;
    int maxresetcount = 0;
    int maxhops = 0;
    // Relaying needs a login until the settings say otherwise.
    int sendauth = 1;
    int sendersameauthuser = 0;
    int localsendauth = 0;
    int sslstart = 0;
    int vrfyexpn = 0;
    int mailfromempty = 1;
    int checkaddress = 0;
    int dnscheck = 0;
    int checkrcptto = 0;
    int checkehlo = 0;
    int ehlomatchtype = 0;
    int checkfromdomain = 0;
    int rejectehlo = 0;
    int spfcheck = 0;
    int trapcheck = 0;
    int checkfromfield = 0;
    int checktofield = 0;
    int rbltype = 0;
    int rwltype = 0;
    std::vector<std::string> trapMailboxes;
};

class CSmtpSession : public CSessionClass<CSmtpSession> {
  public:
    // Lines the command loop reads; a longer one is refused with 500.
    static constexpr size_t MaxLine = MaxCommandLine;
    // Part of a message kept in memory; the rest goes to the spool file.
    static constexpr size_t MemoryPart = 32768;

    CSmtpSession();
    ~CSmtpSession() override = default;
    CSmtpSession(const CSmtpSession&) = default;

    void SendGreeting() override;
    void Serve(const CStopToken& stop) override;
    Step StepOf(std::string_view line) override;
    bool IsErrorReply(std::string_view reply) const override;
    bool SkipsAddressLimits(const std::string& address) const override;

    virtual bool CheckHeldIp(const std::string& address);
    virtual void HoldIp(const std::string& address);
    virtual void PurgeHeldIps();
    void CountFilteredMail();
    // A 421 before the server ends the session itself (RFC 5321 3.8).
    void SayClosing(const std::string& why);

    // Class-wide settings, shared by the plain and the TLS service.
    static void SetOptions(std::int64_t maxmessagesize, std::int64_t maxmessagesizeincoming,
                           std::int64_t maxmessagesizeoutcoming, int maxrcpttocount, int maxresetcount,
                           int maxhops, int sendauth, int sendersameauthuser, int localsendauth, int sslstart,
                           int vrfyexpn, const std::string& relayclient, const std::string& rcpthost);
    static void SetCheckOptions(const std::string& nofilterclient, const std::string& badmailfrom,
                                const std::string& badrcptto, const std::string& goodmailfrom,
                                const std::string& goodrcptto, int mailfromempty, int checkaddress,
                                int dnscheck, int checkrcptto, int checkehlo, int ehlomatchtype,
                                int checkfromdomain, int rejectehlo, const std::string& badehlo,
                                const std::string& goodehlo, int spfcheck, int trapcheck,
                                const std::string& trapmailbox, int checkfromfield, int checktofield,
                                int rbltype, const std::string& rbldomain, int rwltype,
                                const std::string& rwldomain);
    static void SetQueuePath(const std::string& path);
    static void SetCertificateFiles(const std::string& certificate, const std::string& key);
    static void EnableNtlmAuth(int enable);

    static void SetBadMailFrom(const std::string& text);
    static void SetGoodMailFrom(const std::string& text);
    static void SetBadRcptTo(const std::string& text);
    static void SetGoodRcptTo(const std::string& text);
    static void SetBadEhlo(const std::string& text);
    static void SetGoodEhlo(const std::string& text);
    static void SetRcptHosts(const std::string& text);
    static void SetLocalDomains(const std::string& text);
    static void SetRelayClients(const std::string& text);
    static void SetNoFilterClients(const std::string& text);
    static void SetBlacklistZones(const std::string& blacklist, const std::string& whitelist);
    static void SetDnsServers(const std::vector<std::string>& servers);

    // List matchers; each works on a copy of its list.
    static bool CheckBadMailFrom(const std::string& address);
    static bool IsGoodMailFrom(const std::string& address);
    static bool CheckBadRcptTo(const std::string& address);
    static bool CheckBadEhlo(const std::string& name);
    static bool IsGoodEhlo(const std::string& name);
    static bool IsDomainInList(const std::string& address, const std::vector<std::string>& list);
    static bool IsLocalDomain(const std::string& address);
    static bool IsRcptHost(const std::string& address);
    // The substring-or-wildcard rule of the sender, recipient and HELO lists.
    static bool ListMatches(const std::string& subject, const std::vector<std::string>& list);

    // Sets isRelayClient (and, for others, isExemptClient) from peerAddress.
    bool CheckRelayClient();

    static SmtpSessionOptions CopyOptions();

  protected:
    // The TLS twin has no STARTTLS.
    virtual bool OffersStartTls() const { return true; }

    // Command handlers; false from those that end the session ends it.
    bool OnHelo(const std::string& argument, bool extended);
    bool OnMailFrom(const std::string& argument);
    bool OnRcptTo(const std::string& argument);
    bool OnRset();
    void OnNoop();
    void OnVrfy(const std::string& argument);
    void OnExpn(const std::string& argument);
    void OnHelp();
    void OnQuit();
    void OnUnknownCommand(const std::string& line);
    bool OnStartTls();
    bool OnAuth(const std::string& argument);
    bool OnData();

    // Whether the commands a command needs came first: HELO/EHLO (needed 1),
    // then MAIL FROM (needed 2); else answers 503 naming the first missing.
    bool CommandsBefore(int needed);
    bool ParseAddressArgument(const std::string& argument);
    bool IsRelayAllowed(const std::string& address);

    // Checks that refuse with a reply and a log text.
    bool CheckSender(std::string& reply, std::string& log);
    bool CheckLocalRecipient(const std::string& address, std::string& reply, std::string& log);
    bool CheckMessageHeader(bool checkFrom, bool checkTo, std::string& reply, std::string& log);
    int CheckRwl(std::string& zone);
    int CheckRbl(const std::string& address, std::string& zone);
    bool CheckSenderDomainMx(const std::string& domain);
    bool CheckHostMatchesIp(const std::string& name, const std::string& address, int& allowPtr);
    // failedLookups: lookups no DNS server answered, which make a refusal temporary.
    int CheckSpf(const std::string& sender, const std::string& address, const std::string& heloName,
                 std::string& rule, int& failedLookups);
    // A switched-on check whose DNS lookup went unanswered (or that has no DNS
    // server): logged once per cause and session; the lookup counts as passed.
    void ReportDnsProblem(const std::vector<std::string>& servers, const std::string& check,
                          const std::string& name);

    // DATA steps.
    bool ScanHeaderHops(int& count);
    bool CheckMessageSize(std::int64_t size, std::int64_t& limit);
    void AddTraceHeaders();
    // Hands the message to the queue; false when it could not be stored.
    bool StoreInQueue(std::int64_t size, std::string& queueId);

    // AUTH steps.
    // Reads one client line of the exchange. False when the client went
    // away; an over-long line, dropped whole, comes back with tooLong set.
    bool ReadAuthLine(std::string& text, bool& tooLong);
    bool VerifyAuthAccount(const std::string& user, const std::string& password, int kind);

    std::string LocalAddress() const;
    bool IsExempt() const { return m_isExemptClient || m_isExemptSender; }

    // Session fields.
    int m_state = 0;
    int m_recipientCount = 0;
    int m_resetCount = 0;
    std::int64_t m_sendMaxMsgSize = 0;
    std::int64_t m_dataSize = 0;
    std::string m_addressBuffer;
    std::string m_mailFrom;
    std::string m_authUser;
    std::string m_dataBuffer;
    std::string m_headerBuffer;
    std::string m_heloName;
    std::vector<std::string> m_recipients;
    // Progress before login: a MAIL FROM not yet followed by a RCPT TO, and
    // the RCPT TO arguments since the last message accepted.
    bool m_mailWithoutRecipient = false;
    std::vector<std::string> m_rcptArguments;
    std::string m_spoolPath;
    bool m_isAuthenticated = false;
    bool m_isRelayClient = false;
    // From the exempt-client list, for the whole connection.
    bool m_isExemptClient = false;
    // From a good sender or a whitelist hit, for one transaction.
    bool m_isExemptSender = false;
    int m_spfResult = 0;
    bool m_sendControl = false;
    int m_allowAllDomain = 0;
    std::vector<std::string> m_extDomains;
    int m_unknownCount = 0;
    bool m_tlsStarted = false;
    std::vector<std::string> m_reportedProblems;
};

class CSecureSmtpSession : public CSessionClass<CSecureSmtpSession, CSmtpSession> {
  public:
    CSecureSmtpSession() = default;
    CSecureSmtpSession(const CSecureSmtpSession&) = default;

    void SendGreeting() override;

  protected:
    bool OffersStartTls() const override { return false; }
};

// The process-wide listening objects.
inline CSmtpSession& SmtpListener() {
    return CSmtpSession::Listener();
}
inline CSecureSmtpSession& SecureSmtpListener() {
    return CSecureSmtpSession::Listener();
}

// Hands the SMTP settings of system.cfg, service.cfg and the server names to
// the SMTP classes; false (and nothing handed over) when a section cannot be read.
bool ApplySmtpSettings();
