// The connections a service holds, each in one state owned by one thread.
// A connection the accept thread has just taken is its own until Admit
// decides on it under one hold of the lock: refused, it never enters, and
// the accept thread closes it; admitted, it waits, its socket held here,
// until TakeNext hands it to a session worker, which alone closes it from
// then on. Others may only ask a served session to give way (its reading
// side is shut down). A session that logged in never gives way.
//
// One order decides who gives way, wherever room is made (a newcomer's
// admission, the periodic look). Only a served session that has not logged
// in, is not exempt (loopback, the unlimited list) and is blocked waiting
// for its client may go, and only one that makes no progress:
// - stalled: no command for StalledBeforeProgress since its greeting (in a
//   TLS handshake only its waits for the client count), nothing since its
//   opening for StalledAfterOpening, nothing that moved
//   it on for StalledAfterProgress (a message or literal moves at
//   MinDataRate at least), a failed step since its last message, or its
//   place held for HeldBeforeLogin without a login, a message or a new
//   recipient (a message or literal coming at MinDataRate is never cut).
//   It gives way to anyone waiting for a worker, and to a waiting
//   connection of its own address held back by the address's bound;
// - idle: nothing yet but its opening (a hello, a first look at what the
//   server offers, STARTTLS and its handshake), past the round trip after
//   it, as long again as its client took to answer before (or within it
//   when its address keeps coming back). It gives way to a
//   waiting connection whose address was sent away markedly (half a time)
//   less often than its own. An opening shows a client is there (one that
//   asks its user for a password next): it stalls only after
//   StalledAfterOpening, yet gets the session nowhere.
// Failed and quiet go before those only held too long, then idle ones; among
// them strangers before addresses that lately logged in or had a message
// accepted, then the address sent away most often, the longest quiet (for
// idle ones the longest without a step). What an address achieved only
// orders; it never keeps a session that gets nowhere.
//
// The waiting are served by how seldom their address was sent away lately,
// in arrival order among equals; an address's connections beyond its bound
// before login wait for its own places. A newcomer that finds the waiting
// room full (after the waiting whose clients left are closed) makes an idle
// session go, unless its own address was sent away markedly more often: the
// first in line is served in that place and the newcomer waits its turn, as
// a backlog is taken in arrival order; else it takes the wait of the address
// sent away most often, markedly more often than its own, the latest first;
// else it is refused. Only sessions sent away count against
// their address, and half for an address that comes back at once after a
// refusal: a refusal itself, a wait taken by a newcomer or a client that
// tries again a second later do not, nor a session sent away after nothing
// but its opening unless another of its address was within OpenedAwayAgain.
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
    // Whether it made its opening (and nothing more when not progressed).
    std::atomic<bool> opened{false};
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
    // How long its client took to send what its last read brought (its own
    // round trip, the time it takes to think included); negative before it
    // ever sent anything.
    std::atomic<Clock::rep> answered{-1};
    // Woken by a shutdown when displaced; the socket's own lock keeps that
    // safe against its close.
    std::weak_ptr<CTcpSocket> connection;

    // A served session about to block in a read: false once displaced.
    bool BeginRead();
    // Back from the read: false when displaced meanwhile, and then what it
    // read must not be acted on.
    bool EndRead();
    void NoteProgress();
    // Its opening (a hello, a first look at what is offered, a TLS
    // handshake): what every client does first, so it starts the client's
    // next round trip but gets the session nowhere.
    void NoteOpening();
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
    // When its current read began (its own thread's alone).
    Clock::time_point readBegan;
};

class CConnectionPlaces {
  public:
    using Clock = ConnectionPlace::Clock;
    static constexpr auto StalledBeforeProgress = std::chrono::seconds(2);
    // After its opening a client may ask its user for a password: a few
    // seconds, not the time a step forward earns.
    static constexpr auto StalledAfterOpening = std::chrono::seconds(4);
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
    // A session just greeted, or answered its opening, has not had the time
    // to answer yet: for a second after its greeting, and after its opening
    // steps for ClientPace times as long as its client took to answer the
    // last time, at least MinRoundTrip and at most FirstRoundTrip (a far
    // peer's round trip, or a slow phone's, is measured as such).
    static constexpr auto FirstRoundTrip = std::chrono::seconds(1);
    static constexpr int ClientPace = 4;
    static constexpr auto MinRoundTrip = std::chrono::milliseconds(100);
    // An address keeps coming back once it was sent away about three times
    // in ten seconds (each time counts half after HalfLife).
    static constexpr double KeepsComingBack = 2.5;
    static constexpr auto HalfLife = std::chrono::seconds(30);
    // A refused address that comes back sooner than this, as no client that
    // waits before it tries again does, counts as sent away half a time.
    static constexpr auto ComesBackAtOnce = std::chrono::milliseconds(500);
    // How long a login or an accepted message orders its address's sessions
    // after strangers' when one must give way.
    static constexpr auto AchievedFor = std::chrono::hours(1);
    // A session sent away after nothing but its opening counts against its
    // address only when another was within this long before.
    static constexpr auto OpenedAwayAgain = std::chrono::minutes(1);

    CConnectionPlaces();
    ~CConnectionPlaces();
    CConnectionPlaces(const CConnectionPlaces&) = delete;
    CConnectionPlaces& operator=(const CConnectionPlaces&) = delete;

    // How many connections of one address may be served before they log in
    // (0: no bound); the rest wait.
    void SetPerAddressBound(size_t bound);
    // How many session workers serve the connections, and how many more
    // connections may wait for them.
    void SetRoom(size_t workers, size_t waitingRoom);

    // What gave way, and for whom.
    struct Room {
        std::vector<std::string> displaced; // their addresses
        std::string givenTo;
    };
    // Decides on a new connection: admitted, it waits and its place is
    // returned; refused (null), it never entered, and the caller closes it.
    // What had to give way for it is in room (served sessions are shut
    // down, waiting connections closed).
    std::shared_ptr<ConnectionPlace> Admit(const std::shared_ptr<CTcpSocket>& connection, std::string address,
                                           bool exempt, bool bounded, Room& room);
    // The periodic look: stalled and idle sessions give way to those that wait.
    Room Look();

    // How many more jobs that call TakeNext the caller must submit: one for
    // each waiting connection that may be served now.
    size_t ClaimJobs();
    // A job that could not be submitted after ClaimJobs asked for it.
    void CancelJob();
    // Closes every connection still waiting (the service stops).
    void CloseWaiting();
    // The session ended: its worker has closed or detached its connection.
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
    // address's bound: that of the address sent away least often lately,
    // the oldest among equals. Now served, owned by the caller's worker;
    // null when none may be.
    struct Next {
        std::shared_ptr<ConnectionPlace> place;
        std::shared_ptr<CTcpSocket> connection;
    };
    Next TakeNext();

    size_t Held() const;

    // Notes that a session of the address was sent away at the time (for
    // the tests; the places note their own).
    void NoteDisplaced(const std::string& address, Clock::time_point when);

  private:
    using Places = std::vector<std::shared_ptr<ConnectionPlace>>;
    // What gave way while the lock was held, dealt with after it.
    struct Decided {
        Places shutDown;
        std::vector<std::shared_ptr<CTcpSocket>> closed;
        Room room;
    };
    // Makes room for the waiting (the newcomer among them, if any); false
    // when the newcomer must be refused.
    bool DecideLocked(Clock::time_point now, const std::shared_ptr<ConnectionPlace>& newcomer,
                      Decided& decided);
    static void Carry(Decided& decided);
    // How often the address was sent away lately, each time counting half
    // after HalfLife: the lower, the sooner its connections are served and
    // the later its sessions give way.
    double SentAwayLocked(const std::string& address, Clock::time_point now) const;
    bool AchievedLocked(const std::string& address, Clock::time_point now) const;
    void NoteDisplacedLocked(const std::string& address, Clock::time_point when, double weight = 1);
    void NoteRefusedLocked(const std::string& address, Clock::time_point when);
    // A served session sent away, counted against its address.
    void NoteSentAwayLocked(const ConnectionPlace& place, Clock::time_point now);
    // The waiting connections that may be served now, in the order they are served.
    Places ServableLocked(Clock::time_point now) const;
    void WakeLocked() const;

    struct SentAway {
        double score = 0; // halves every HalfLife
        Clock::time_point last;
    };

    mutable std::mutex m_lock;
    Places m_places;
    size_t m_jobsPending = 0;
    size_t m_perAddress = 0;
    size_t m_workers = 1;
    size_t m_waitingRoom = 0;
    std::map<std::string, SentAway> m_sentAway;
    // When each address last logged in or had a message accepted.
    std::map<std::string, Clock::time_point> m_achieved;
    // When each address was last refused.
    std::map<std::string, Clock::time_point> m_refused;
    // When a session of each address was last sent away after nothing but
    // its opening.
    std::map<std::string, Clock::time_point> m_openedAway;
    int m_wake = -1;
};
