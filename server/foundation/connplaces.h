// The connections a service holds: waiting for a session worker, served, or
// logged in. A burst of clients waits for workers as long as the waiting
// room lasts. Connections that are not getting anywhere give way: when a
// client cannot get a worker, a served session that has not logged in goes
// if it has sent no command for StalledBeforeProgress since its greeting,
// or nothing useful for StalledAfterProgress since its last step, or (for
// a newcomer, one at a time) if it has sent no command and its address had
// a connection displaced lately: strangers that keep coming back give way to
// anyone new at once. When even the waiting room is full, the busiest
// address gives up its oldest waiting connection, or else the quietest
// session that has not sent a command goes; only then is the newcomer
// refused. Logged-in sessions, exempt addresses (loopback, the unlimited
// list) and a session that is working on a command are never displaced.
#pragma once

#include <atomic>
#include <chrono>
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
    Clock::time_point since;
    std::atomic<int> state{Waiting};
    // When its current spell without progress began.
    std::atomic<Clock::rep> quietSince{0};
    // Whether it ever made progress (a command that gets it somewhere).
    std::atomic<bool> progressed{false};
    // Woken by a shutdown when displaced; the socket's own lock keeps that
    // safe against its close.
    std::weak_ptr<CTcpSocket> connection;
    // A session gave way for it: it is served before the others that wait.
    bool preferred = false;

    // A served session about to block in a read: false once displaced.
    bool BeginRead();
    // Back from the read: false when displaced meanwhile, and then what it
    // read must not be acted on.
    bool EndRead();
    void NoteProgress();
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
    // How long an address counts as one whose connection was displaced.
    static constexpr auto DisplacedLately = std::chrono::seconds(60);

    // Records a new connection as waiting for a worker. needsWorker tells
    // whether the caller must submit one more job that calls TakeNext.
    std::shared_ptr<ConnectionPlace> Add(const std::shared_ptr<CTcpSocket>& connection, std::string address,
                                         bool exempt, bool& needsWorker);
    // A job that could not be submitted after Add asked for it.
    void CancelWorker();
    // Closes every connection still waiting (the service stops).
    void CloseWaiting();
    void Remove(const std::shared_ptr<ConnectionPlace>& place);

    // The waiting connection to serve next (one a session gave way for,
    // else one whose address had no connection displaced lately, then the
    // one whose address holds the fewest connections that have not logged
    // in; the oldest among equals), now served; null when none waits.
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

    // Notes that a connection of the address was displaced at the time
    // (for the tests; MakeRoom notes its own).
    void NoteDisplaced(const std::string& address, Clock::time_point when);

  private:
    using Places = std::vector<std::shared_ptr<ConnectionPlace>>;
    bool Stalled(const ConnectionPlace& place, Clock::time_point now) const;
    bool DisplacedLatelyLocked(const std::string& address, Clock::time_point now) const;
    void NoteDisplacedLocked(const std::string& address, Clock::time_point when);
    // Most likely to be a stranger first: no command yet, an address that
    // keeps coming back, the longest quiet.
    void SortForDisplacement(Places& places, Clock::time_point now) const;
    std::shared_ptr<ConnectionPlace> NextLocked() const;

    mutable std::mutex m_lock;
    Places m_places;
    size_t m_jobsPending = 0;
    std::map<std::string, Clock::time_point> m_displacedLately;
};
