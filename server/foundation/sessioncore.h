// The core every protocol service shares: the class-wide state of a service
// (server name, log, statistics lock, admission guard), connect-time
// admission, a buffered line reader, replies, and the accept loop that hands
// each connection to the service's bounded set of session workers. The
// services differ only in their greeting and command handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/locks.h"
#include "common/tcpsocket.h"
#include "common/threads.h"
#include "server/foundation/connguard.h"
#include "server/foundation/connplaces.h"
#include "server/foundation/logging.h"

// The counters every service reports in its statistics.
struct ServiceStatistics {
    std::uint32_t connecttotal = 0;
    std::uint32_t currentconnecttotal = 0;
    std::uint32_t failconnecttotal = 0;
    std::uint32_t failauthtotal = 0;
    std::uint32_t messagetotal = 0;
    std::uint32_t filtermailtotal = 0;
    double messagebytes = 0;
    std::uint32_t appendmessagetotal = 0; // IMAP4
    std::uint32_t storfiletotal = 0;      // FTP
    std::uint32_t retrfiletotal = 0;      // FTP
};

// Class-wide state of one service. A TLS twin keeps one of its own.
struct ServiceClassState {
    CCriticalLock lock;
    CConnectionGuard guard;
    CConnectionPlaces places;
    std::string serverName;
    CLogFile* log = nullptr;
    // What the service has counted since the last reset; the current
    // connections are the guard's.
    ServiceStatistics counts;
};

class CServiceSession : public CTcpSocket, public std::enable_shared_from_this<CServiceSession> {
  public:
    // Longest command line a client may send, without CR LF.
    static constexpr size_t MaxCommandLine = 512;
    // Longest line of an AUTH exchange, initial response included (RFC 4954).
    static constexpr size_t MaxAuthLine = 12288;

    // protocol names the service in its log lines ("smtp", "pop3"...).
    explicit CServiceSession(const char* protocol) : m_protocol(protocol) {}
    ~CServiceSession() override = default;
    CServiceSession(const CServiceSession&) = default;

    virtual void SendGreeting() = 0;
    virtual void SetServerName(const std::string& name);
    virtual ServiceStatistics GetStatistics();
    virtual void ResetStatistics();
    // The counters, and with reset set to 0 in the same lock hold, so that
    // no count falls between the copy and the reset.
    ServiceStatistics CopyStatistics(bool reset);
    virtual std::uint32_t CountConnection(bool ok);
    virtual void LogString(const std::string& text);
    virtual void LogText(const char* text);
    // The first six go to the admission guard; the statistics start again.
    virtual void Configure(std::uint32_t maxConnections, int filterMode, const std::string& accessList,
                           std::uint32_t maxPerAddress, std::uint32_t maxPerMinute,
                           const std::string& exemptList, const std::string& serverName, CLogFile* log);

    std::string GetServerName();
    CConnectionGuard& Guard() { return ClassState().guard; }
    CConnectionPlaces& Places() { return ClassState().places; }
    // The connection's place, set by the worker that took it to serve.
    void SetPlace(std::shared_ptr<ConnectionPlace> place) { m_place = std::move(place); }
    const char* Protocol() const { return m_protocol; }

    // Makes the listening socket (IMAP keeps its idle limit here).
    virtual void CreateSocket(int timeoutSeconds, bool tls) { Create(SOCK_STREAM, timeoutSeconds, tls); }
    // A fresh, unconnected session object of the same class as this listener.
    virtual std::unique_ptr<CServiceSession> NewSession() const = 0;
    // How many session workers the listener may run: one per admitted session.
    virtual size_t SessionWorkers() { return Guard().GetMaxConnections(); }
    // Serves one accepted connection from admission to close, on a session worker.
    virtual void Serve(const CStopToken& stop) = 0;
    // A first check in the accept loop, before any TLS and before a worker
    // is taken: false refuses the connection, which is closed at once
    // without a word. The session logs and counts its refusal.
    virtual bool AdmitAtAccept() { return true; }
    // Whether the per-address limits skip a client of this address beyond
    // the exempt list (SMTP's relay clients): its connections never wait
    // for their address's earlier ones.
    virtual bool SkipsAddressLimits(const std::string&) const { return false; }

  protected:
    virtual ServiceClassState& ClassState() const = 0;

    // Adds to one of the service's counters under the class lock.
    void AddToCount(std::uint32_t ServiceStatistics::*counter, std::uint32_t count = 1);
    void CountFailedAuth() { AddToCount(&ServiceStatistics::failauthtotal); }
    void AddMessageStats(double bytes, std::uint32_t count);

    // The client's dotted address, "unknown" when it cannot be read.
    void ReadPeerAddress();
    // Connect-time admission with the service's log lines: free slot, access
    // list, the service's own extra check (which logs its refusal), then the
    // per-address limits. Fills the ticket when a per-address limit applies.
    // A relay client (checkRate false) skips the rate check. Every refusal
    // counts a failed connect; nothing is sent to a refused client.
    bool Admit(bool checkRate = true, const std::function<bool()>& extraCheck = {});
    // The start of Serve the services share: keeps the stop, reads the
    // client's address, logs "Connect from <address>", counts the connect
    // and runs Admit.
    bool OpenSession(const CStopToken& stop);
    // Gives back what an admission took (count and ticket).
    void ReleaseAdmission();
    // Ends the connection right after the last reply; the descriptor goes
    // to the shared closer, which waits for the client's close without
    // holding this worker.
    void EndConnection();

    // Reads one command line without its CR LF and trailing blanks. Returns
    // false for a line longer than maxLength: its first maxLength bytes are
    // in line and, with discardTail, the rest up to LF is read and dropped.
    // Throws CStringException when the peer goes away or times out.
    bool ReadCommandLine(std::string& line, bool discardTail = true, size_t maxLength = MaxCommandLine);
    // Reads the next command line of the command loop. An over-long line
    // (dropped whole) or a blank one is answered with the service's reply
    // and false is returned: there is no command to run.
    bool ReadCommand(std::string& line, std::string_view tooLong, std::string_view blank,
                     size_t maxLength = MaxCommandLine);
    // Reads one client line of an AUTH exchange as ReadCommandLine does, up
    // to MaxAuthLine bytes; a longer one gives false and is dropped whole,
    // so that no part of it is ever taken as a command. It is no command
    // step of its own.
    bool ReadAuthResponse(std::string& line);
    // Reads one raw line, LF included, of at most maxLength bytes (DATA and
    // other bulk input).
    std::string ReadRawLine(size_t maxLength);
    // Reads as many whole raw lines as are at hand, at most maxLength bytes
    // (a longer line comes in pieces of maxLength), receiving in large
    // blocks (DATA). Acknowledges at once (see QuickAck).
    std::string ReadRawLines(size_t maxLength);
    // Reads exactly count bytes (literals). Acknowledges at once.
    std::string ReadBytes(size_t count);
    // Drops buffered input, as a switch to TLS must (RFC 3207).
    void DiscardInput() { m_inputBuffer.clear(); }
    // Gives back input read ahead of what the caller consumes.
    void UnreadInput(std::string_view bytes) { m_inputBuffer.insert(0, bytes); }

    // The switch to TLS once a STARTTLS command is accepted: loads the
    // certificate and key (when either is missing or fails, sends
    // unavailableReply), sends readyReply in plain text, drops what was read
    // ahead and runs the handshake. Logs each outcome.
    enum class TlsSwitch { Started, Unavailable, Failed };
    TlsSwitch StartTls(const std::string& certificate, const std::string& key,
                       std::string_view unavailableReply, std::string_view readyReply);

    // Runs the server side of an NTLM exchange over this session's buffered
    // input; protocol chooses the challenge prefix (0 SMTP, 1 POP3, 2 IMAP).
    // A non-empty initial response stands for the client's first line.
    bool AuthenticateNtlm(std::string_view package, int protocol, std::string& ntDomain, std::string& ntUser,
                          std::string initial = {});

    // A password login through the services' shared gate: waits the turn the
    // address and the account have earned, runs check (AuthAccepted for a
    // right password) only when admitted, and counts a failure only when it
    // gives AuthFailed. A refused attempt fails unchecked (AuthFailed) and is
    // logged under shownName.
    int CheckPasswordAtGate(const std::string& account, const std::string& shownName,
                            const std::function<int()>& check);

    // Sends the whole text; a failure is logged and ends the session: its
    // socket is shut down and every further read throws.
    void SendResponse(std::string_view text);
    // The same without the log line: false when the send failed.
    bool SendOrEnd(std::string_view text);
    // From now on the connection keeps its place when newcomers need one,
    // and no longer counts against its address's limit of open connections.
    void MarkLoggedIn();
    // Moves the session's clock of progress on (a TLS handshake, a step of
    // a login): a connection that is getting somewhere keeps its place.
    void NoteProgress();
    // A message was accepted (250 after DATA): its errors are forgiven, its
    // place is held afresh and its address no longer gives way to strangers.
    void NoteMessageAccepted();
    // A new recipient was accepted: when it came at a peer's pace, the place
    // is held afresh, for at most limit recipients (0: no limit of the
    // service's own) until the next message, each worth RecipientWorth of
    // hold at most, so a far peer's long transaction is not cut.
    void NoteRecipientAccepted(size_t limit);
    // The goodbye of a session the server ends itself: sent only when it
    // can go at once, never waiting for a peer that reads nothing.
    void SendParting(std::string_view text);
    // The read failed because the session gave its place to another.
    static bool GaveWay(const std::exception& e);

    // What a command does for a session that has not logged in, counted
    // once it has been answered: a step forward unless its reply is an
    // error (Forward), the client's opening whatever the reply (Opening: its
    // first hello or look at what the server offers, which every client
    // sends and so moves it on to its next round trip, not forward), a
    // step forward when granted whose refusal is an ordinary answer (Try: a
    // refused recipient), or nothing (Idle: NOOP and the like, a repeated
    // step; a second one before the next step forward counts as an error;
    // Again: a repeated look at what the server offers, as clients ask
    // again after STARTTLS, never an error). An error since the last
    // message accepted makes the session give way at once to a client that
    // waits.
    enum class Step { Forward, Opening, Try, Idle, Again };
    // The step of a command line ReadCommandLine read (Forward by default).
    virtual Step StepOf(std::string_view line);
    // The command now read, for services that read their own commands.
    void BeginStep(Step step);
    // Whether the reply reports an error (a failed step).
    virtual bool IsErrorReply(std::string_view) const { return false; }
    // Forward the first time key is asked for in this session, else Idle.
    Step Once(std::string_view key);
    // Opening the first time key is asked for in this session, else again.
    Step OpeningOnce(std::string_view key, Step again = Step::Idle);

    // The argument of a command line: after the first blank, leading blanks skipped.
    static std::string ArgumentOf(std::string_view line);
    // Whether the line starts with the keyword's first length letters, in any case.
    static bool MatchesCommand(std::string_view line, std::string_view keyword, size_t length);
    // Whether the line's first word (the one after skip words) is one of words, in any case.
    static bool IsCommandWord(std::string_view line, std::initializer_list<std::string_view> words,
                              size_t skip = 0);

    std::string m_peerAddress;
    // The service's stop, set by Serve: waits of the session end with it.
    const CStopToken* m_stop = nullptr;
    std::string m_ticket;
    bool m_admitted = false;

  private:
    // Throws once a send has failed: a session whose TLS handshake or reply
    // failed must not wait for commands for its whole time-out.
    void ThrowIfEnded() const;
    void FillInputBuffer();
    // The line reading of ReadCommandLine, without counting a step.
    bool ReadLimitedLine(std::string& line, size_t maxLength, bool discardTail);
    // Around every blocking read: the time a displaced session may be shut
    // down in; a read that returns after that throws instead.
    void BeginRead();
    void EndRead();
    // Acknowledges what arrives at once instead of after the delayed-ACK
    // pause. A client that writes a literal or a message and then its line
    // end or end mark apart waits for our ACK before sending the rest
    // (Nagle), so bulk reads set it before they wait; the kernel drops the
    // mode again by itself.
    void QuickAck();

    const char* m_protocol;
    std::string m_inputBuffer;
    std::shared_ptr<ConnectionPlace> m_place;
    bool m_sendFailed = false;
    // Counts the step of the command answered last.
    void CountStep();
    // The command read last and whether an error was answered since.
    std::optional<Step> m_pendingStep;
    bool m_errorReplied = false;
    int m_idleSteps = 0;
    size_t m_recipientsAccepted = 0;
    // When the first of them restarted the hold, and how long the client
    // took to send what the last read brought (since our last reply).
    ConnectionPlace::Clock::time_point m_holdBase;
    ConnectionPlace::Clock::time_point m_readBegan;
    ConnectionPlace::Clock::duration m_lastWait{};
    // Steps and replies are no longer weighed once the session logged in.
    bool m_weighingDone = false;
    std::vector<std::string> m_stepsDone;
};

// What each concrete session class would otherwise repeat: its class-wide
// state of type State (a TLS twin, with a class of its own, keeps its own),
// the factory of fresh sessions and the process-wide listening object.
// Session derives from CSessionClass<Session, Base, State>.
template <class Session, class Base = CServiceSession, class State = ServiceClassState>
class CSessionClass : public Base {
  public:
    using Base::Base;

    std::unique_ptr<CServiceSession> NewSession() const override { return std::make_unique<Session>(); }

    static State& StateData() {
        // Never destroyed: sessions still running at exit may take its lock.
        static auto* state = new State;
        return *state;
    }
    static Session& Listener() {
        // The state first, so that it outlives the listener at exit.
        StateData();
        static Session listener;
        return listener;
    }

  protected:
    ServiceClassState& ClassState() const override { return StateData(); }
};

// The longest TLS handshake of an accepted connection (implicit TLS and
// STARTTLS alike): a client that never completes it holds its worker this
// long at most, not for the service's idle time-out.
constexpr int TlsHandshakeSeconds = 10;

// Accepted connections that may wait for a session worker beyond the
// connection limit's own number: as many as the services' listen queue.
constexpr size_t SessionsWaitingBeyondLimit = 64;
// How long the last of a full waiting room may wait for its greeting while
// strangers that send nothing hold each place as long as they may before
// they give way; a longer room would only have clients time out in it
// rather than be refused at once and try again.
constexpr auto WaitingRoomDrains = std::chrono::seconds(30);
// How many connections may wait for one of workers session workers: as many
// again and SessionsWaitingBeyondLimit more, fewer where so few workers
// could not serve them within WaitingRoomDrains.
size_t WaitingRoomFor(size_t workers);

// Accepts connections on the listener until it is stopped and hands each to a
// session worker. The workers, recorded in sessions, number at most the
// service's connection limit; accepted connections beyond them wait (see
// WaitingRoomFor), and what cannot wait makes room
// or is refused and closed at once, as are those the session's AdmitAtAccept
// refuses (see CConnectionPlaces). Logs "Error: <protocol> accept exception
// (<text>)" when it ends.
void RunAcceptLoop(CServiceSession& listener, CThreadList& sessions, const CStopToken& stop);
