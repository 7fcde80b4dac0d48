// The places of our connections to destination hosts. A delivery never
// waits for one: when every place it may have is taken it is told so, and
// the message waits in that place's list while the worker takes other work
// (the queue keeps the lists; see SetHostPlaceFreed). A host gets few
// connections until it has taken mail, and one that did not answer its
// connection or greeting in time is remembered as dead for a while. Also
// the connections a delivery left open for the next message to the same
// host, each still in its place.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class CSmtpClient;

// The queue setting "maxconnectsperhost" (smtpoption/option of system.cfg),
// 20 when it is not set, at most 100. Set by every refresh of the delivery
// settings.
void SetHostConnectionLimit(int configured);
size_t HostConnectionLimit();
// How many connections may talk to remote hosts at once, whatever their
// hosts: the rest of the delivery workers stay free for local mail.
void SetRemoteTalkLimit(size_t talks);
// How long a host that did not answer stays dead: its messages are deferred
// at once, with the reason of that try, without a connection.
void SetHostDeadTime(std::chrono::seconds dead);
// Connections to the host open now, idle ones included (for tests and
// statistics).
size_t OpenHostConnections(const std::string& host, int port);
// The places a host not yet known to take mail starts with.
constexpr size_t FirstHostPlaces = 2;
// Says QUIT on the idle connections and closes them: those idle longer than
// a few seconds, or all of them (the queue stops).
void CloseIdleHostConnections(bool all);
// How long a connection may stay idle: 5 seconds (shorter in tests).
void SetHostIdleTime(std::chrono::milliseconds idle);
// Whether a delivery's open session is kept for the next message (the
// queue runs) or closed with QUIT when the delivery ends (the queue has
// stopped: no sweep would close it any more). Kept at first.
void SetHostSessionsKept(bool kept);

// A stop: no place is handed out any more (every delivery is told its host
// is busy) until OpenHostPlaces.
void CloseHostPlaces();
void OpenHostPlaces();
// Wakes deliveries that talk to a host now by shutting their connections
// down: the delivery ends as a deferral and the message waits in the queue.
// Those that have sent a message whole and wait for its reply are left to
// it unless all is set: the peer may be taking the message.
void InterruptHostConnections(bool all);

// The name of the place every remote talk also needs (see SetRemoteTalkLimit).
extern const char* const RemoteTalkPlace;
// Told when a place may have become free (a connection ended or went idle,
// a host took mail and may have one more), or, with all, when every message
// waiting for it should come now (its host was found dead). Called outside
// any lock of this file.
void SetHostPlaceFreed(std::function<void(const std::string& place, bool all)> freed);
// Whether a delivery waiting for this place would get one now.
bool HostPlaceFree(const std::string& place);

enum class HostPlace {
    Taken,
    Busy, // every place it may have now is taken: wait for Place()
    Dead, // it did not answer a moment ago: DeadReason() says how
};

// Holds one of the host's connection places from construction to
// destruction, when it got one (State). With a session (the settings an SMTP
// session is opened with, as one text), the place comes with a client: the
// open session an earlier delivery left idle when there is one, else a new
// client that connects itself. When every place is taken and only idle
// sessions of other settings hold some, one of those is closed to make room.
class CHostConnection {
  public:
    CHostConnection(const std::string& host, int port, const std::string& session = {});
    // A client whose session is still open (HasSession) stays open, idle in
    // this place, for the next delivery with the same session; any other is
    // closed and the place freed.
    ~CHostConnection();
    CHostConnection(const CHostConnection&) = delete;
    CHostConnection& operator=(const CHostConnection&) = delete;

    HostPlace State() const { return m_state; }
    // The place to wait for when Busy.
    const std::string& Place() const { return m_place; }
    const std::string& DeadReason() const { return m_deadReason; }
    // Only with a session and a place.
    CSmtpClient& Client() { return *m_client; }

    // After a transaction in this place: the host took the message (it may
    // have one more connection), or did not answer its connection or
    // greeting in time (dead for a while, for this reason).
    void Delivered();
    void NoAnswer(const std::string& reason);

  private:
    std::string m_key;
    std::string m_session;
    HostPlace m_state = HostPlace::Busy;
    std::string m_place;
    std::string m_deadReason;
    std::unique_ptr<CSmtpClient> m_client;
};
