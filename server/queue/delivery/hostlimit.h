// The limit of our parallel connections to one destination host, so that a
// slow receiver never gets more of them than configured, however many
// delivery workers run; and the connections a delivery left open for the
// next message to the same host, each still in its place.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class CSmtpClient;

// The queue setting "maxconnectsperhost" (smtpoption/option of system.cfg),
// 20 when it is not set, at most 100. Set by every refresh of the delivery
// settings.
void SetHostConnectionLimit(int configured);
size_t HostConnectionLimit();
// Connections to the host open now, idle ones included (for tests and
// statistics).
size_t OpenHostConnections(const std::string& host, int port);
// Says QUIT on the idle connections and closes them: those idle longer than
// a few seconds, or all of them (the queue stops).
void CloseIdleHostConnections(bool all);
// How long a connection may stay idle: 5 seconds (shorter in tests).
void SetHostIdleTime(std::chrono::milliseconds idle);
// Whether a delivery's open session is kept for the next message (the
// queue runs) or closed with QUIT when the delivery ends (the queue has
// stopped: no sweep would close it any more). Kept at first.
void SetHostSessionsKept(bool kept);

// Wakes every delivery that talks to a host now by shutting its connection
// down: the delivery ends as a deferral and the message waits in the queue.
// For a stop that cannot wait for slow receivers.
void InterruptHostConnections();

// Holds one of the host's connection places from construction to
// destruction; waits while all of them are taken. With a session (the
// settings an SMTP session is opened with, as one text), the place comes
// with a client: the open session an earlier delivery left idle when there
// is one, else a new client that connects itself. When every place is taken
// and only idle sessions of other settings hold some, one of those is closed
// to make room.
class CHostConnection {
  public:
    CHostConnection(const std::string& host, int port, const std::string& session = {});
    // A client whose session is still open (HasSession) stays open, idle in
    // this place, for the next delivery with the same session; any other is
    // closed and the place freed.
    ~CHostConnection();
    CHostConnection(const CHostConnection&) = delete;
    CHostConnection& operator=(const CHostConnection&) = delete;

    // Only with a session.
    CSmtpClient& Client() { return *m_client; }

  private:
    std::string m_key;
    std::string m_session;
    std::unique_ptr<CSmtpClient> m_client;
};
