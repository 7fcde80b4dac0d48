// The connections a service holds: waiting for a session worker, served, or
// logged in. A burst of clients waits for workers as long as the waiting
// room lasts, and an address's connections beyond its bound before login
// wait there too, served as its earlier ones log in or leave. The waiting
// are served in arrival order (an address that keeps coming back, or holds
// more than a sending server's share, after the others), so whoever waits
// is served in a bounded time whatever the churn.
//
// A session that has not logged in keeps its place only while it gets
// somewhere. When a client waits for a worker, a served session that has
// not logged in gives way if it has sent no command for
// StalledBeforeProgress since its greeting (in its TLS handshake, since it
// last waited for the client's bytes),
// nothing that moved it on for StalledAfterProgress (a failed, unknown or
// repeated step does not; a message or literal moves at MinDataRate at
// least), if a step failed since it last completed a message or it repeats
// idle commands, or if it has held its place for HeldBeforeLogin without
// logging in, completing a message or having a new recipient accepted
// (oldest first; a message or literal keeps it only while it has come at
// MinDataRate since it began); a newcomer need not wait behind one that has
// sent no command from an address that keeps coming back. When even the
// waiting room is full, an address that lately logged in or had a message
// accepted keeps what it holds while that is within LeastShare (or its
// bound), and beyond that goes like any other; the busiest gives up its
// oldest waiting connection when it holds more than its share, or else the
// oldest session that has not sent a command goes (never one within its
// first round trip or its TLS handshake while an older one could), or else
// the waiting connection of the address sent away most often lately, when
// more often than the newcomer's; only then is the newcomer refused.
// Logged-in sessions, exempt addresses (loopback, the unlimited list) and a
// session that is working on a command are never displaced.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTcpSocket;

struct ConnectionPlace {
    using Clock = std::chrono::steady_clock;
    // Waiting for a worker; served and blocked in a read (the only state a
    // served session gives way in); served and working on what it read.
    enum State { Waiting, Reading, Working, LoggedIn, Displaced };

    std::string address;
    bool exempt = false;
    // The per-address bound before login applies to it.
    bool bounded = false;
    Clock::time_point since;
    // When a worker took it (its greeting).
    Clock::time_point served;
    std::atomic<int> state{Waiting};
    // When its current spell without progress began.
    std::atomic<Clock::rep> quietSince{0};
    // Whether it ever made progress (a command that gets it somewhere).
    std::atomic<bool> progressed{false};
    // Failed steps since it last completed a message.
    std::atomic<int> faults{0};
    // Since when it holds its place without logging in or completing a
    // message.
    std::atomic<Clock::rep> heldSince{0};
    // Blocked in a read of a message or literal.
    std::atomic<bool> bulk{false};
    // How far the bytes of the current message or literal have paid for its
    // time at MinDataRate since it began (its last step forward); unlike the
    // quiet clock, not held back to now, so a fast start pays for a pause.
    std::atomic<Clock::rep> paidUntil{0};
    // In its implicit TLS handshake, the client's first bytes come: its
    // first round trip has not begun.
    std::atomic<bool> handshaking{false};
    // Woken by a shutdown when displaced; the socket's own lock keeps that
    // safe against its close.
    std::weak_ptr<CTcpSocket> connection;

    // A served session about to block in a read: false once displaced.
    bool BeginRead();
    // Back from the read: false when displaced meanwhile, and then what it
    // read must not be acted on.
    bool EndRead();
    void NoteProgress();
    // A step that failed (an error reply, junk beyond the first).
    void NoteFault();
    // Bytes of a message or literal: they move it on by their worth at
    // the least useful rate, never beyond now.
    void NoteData(size_t bytes);
    // A message accepted: the strongest step forward; its faults are forgiven.
    void NoteMessage();
    // A step that earns a longer stay (a new recipient accepted): the clock
    // of HeldBeforeLogin starts again, though never later than notAfter.
    void RestartHold(Clock::time_point notAfter);
    // Its TLS handshake waits for the client: only that time counts as
    // quiet, never the server's own work on it. False once displaced.
    bool BeginHandshakeWait();
    // False when it was displaced first.
    bool LogIn();

  private:
    friend class CConnectionPlaces;
    // Held while it waits, handed to the worker that serves it.
    std::shared_ptr<CTcpSocket> waiting;
};

class CConnectionPlaces {
  public:
    using Clock = ConnectionPlace::Clock;
    static constexpr auto StalledBeforeProgress = std::chrono::seconds(2);
    static constexpr auto StalledAfterProgress = std::chrono::seconds(10);
    // Bytes per second a message or literal must keep up: a slow real
    // link's, far below a mail peer's.
    static constexpr size_t MinDataRate = 4096;
    // How long a session may hold its place without logging in or
    // completing a message while clients wait.
    static constexpr auto HeldBeforeLogin = std::chrono::seconds(20);
    // A recipient restarts that clock only when it comes within this long
    // of the reply before it, as a peer's next one does however far away;
    // and each adds at most this much to the time a transaction holds.
    static constexpr auto RecipientPace = std::chrono::seconds(3);
    static constexpr auto RecipientWorth = std::chrono::seconds(1);
    // A session just greeted has not had the time to answer yet.
    static constexpr auto FirstRoundTrip = std::chrono::seconds(1);
    // An address keeps coming back once it was sent away about three times
    // in ten seconds (each time counts half after HalfLife): its
    // connections wait behind others. One time never marks it.
    static constexpr double KeepsComingBack = 2.5;
    static constexpr auto HalfLife = std::chrono::seconds(30);
    // An address holds more than its share with more connections that have
    // not logged in than its bound (this many where there is none: a
    // sending server's parallel connections stay within it) and than an
    // even split of the places among the addresses that hold them.
    static constexpr size_t LeastShare = 10;
    // How long a login or an accepted message marks its address as one
    // whose connections within its share do not give way for strangers.
    static constexpr auto AchievedFor = std::chrono::hours(1);

    CConnectionPlaces();
    ~CConnectionPlaces();
    CConnectionPlaces(const CConnectionPlaces&) = delete;
    CConnectionPlaces& operator=(const CConnectionPlaces&) = delete;

    // How many connections of one address may be served before they log in
    // (0: no bound); the rest wait.
    void SetPerAddressBound(size_t bound);

    // Records a new connection as waiting for a worker.
    std::shared_ptr<ConnectionPlace> Add(const std::shared_ptr<CTcpSocket>& connection, std::string address,
                                         bool exempt, bool bounded);
    // How many more jobs that call TakeNext the caller must submit: one for
    // each waiting connection that may be served now.
    size_t ClaimJobs();
    // A job that could not be submitted after ClaimJobs asked for it.
    void CancelJob();
    // Closes every connection still waiting (the service stops).
    void CloseWaiting();
    void Remove(const std::shared_ptr<ConnectionPlace>& place);
    // The session logged in (false when it was displaced first); a waiting
    // connection of its address may be served now.
    bool LogIn(const std::shared_ptr<ConnectionPlace>& place);
    // A session of the address logged in or had a message accepted.
    void NoteAchieved(const std::string& address, Clock::time_point when);
    // Readable when a waiting connection may have become servable (see
    // ClaimJobs); the reader drains it with Drain.
    int WakeHandle() const { return m_wake; }
    void Drain();

    // The waiting connection to serve next among those within their
    // address's bound: the oldest, but those of an address that keeps
    // coming back, and then those of one holding more than LeastShare (or
    // its bound) before login, after the others, and those of an address
    // sent away lately after those of one that was not, the less often the
    // sooner. Now served; null when none may be.
    struct Next {
        std::shared_ptr<ConnectionPlace> place;
        std::shared_ptr<CTcpSocket> connection;
    };
    Next TakeNext();

    // Displaces what must give way for the waiting connections (the
    // newcomer among them, or none on a periodic look) with workers workers
    // and waitingRoom waiting places. Displaced sockets are shut down, or
    // closed when they never got a worker.
    struct Room {
        std::vector<std::string> displaced; // their addresses
        std::string givenTo;                // who they gave way to
        bool refuseNewcomer = false;        // nothing could go for it
    };
    Room MakeRoom(size_t workers, size_t waitingRoom, const std::shared_ptr<ConnectionPlace>& newcomer);

    size_t Held() const;

    // Notes that a connection of the address was sent away at the time
    // (for the tests; MakeRoom and refusals note their own).
    void NoteDisplaced(const std::string& address, Clock::time_point when);

  private:
    using Places = std::vector<std::shared_ptr<ConnectionPlace>>;
    bool Stalled(const ConnectionPlace& place, Clock::time_point now) const;
    // Nothing moved it on for its stall time.
    static bool Quiet(const ConnectionPlace& place, Clock::time_point now);
    static bool HeldTooLong(const ConnectionPlace& place, Clock::time_point now);
    // How often the address was sent away lately, each time counting half
    // after HalfLife.
    double SentAwayLocked(const std::string& address, Clock::time_point now) const;
    bool KeepsComingBackLocked(const std::string& address, Clock::time_point now) const;
    bool AchievedLocked(const std::string& address, Clock::time_point now) const;
    // The fewest connections before login that may exceed an address's share.
    size_t LeastShareLocked() const { return m_perAddress != 0 ? m_perAddress : LeastShare; }
    void NoteDisplacedLocked(const std::string& address, Clock::time_point when, double weight = 1);
    // The waiting connections that may be served now, oldest first.
    Places ServableLocked() const;
    std::shared_ptr<ConnectionPlace> NextLocked() const;
    void WakeLocked() const;

    struct SentAway {
        double score = 0; // halves every HalfLife
        Clock::time_point last;
    };

    mutable std::mutex m_lock;
    Places m_places;
    size_t m_jobsPending = 0;
    size_t m_perAddress = 0;
    std::map<std::string, SentAway> m_sentAway;
    // When each address last logged in or had a message accepted.
    std::map<std::string, Clock::time_point> m_achieved;
    int m_wake = -1;
};
