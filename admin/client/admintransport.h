#pragma once

// Every exchange of the tool with a server: one request on one TLS connection to the admin
// port, the session key added to the envelope, the reply read to the server's close.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

inline constexpr int kDefaultAdminPort = 6000;

// The connection a request goes to: the active connection window's.
struct AdminConnection {
    std::string host;
    int port = 0;
    std::string cryptKey;
};

// What the windows give the transport. The library's tests use a fixed connection instead.
class IAdminRequestHost {
  public:
    virtual ~IAdminRequestHost() = default;
    // The active connection; nullopt without one.
    virtual std::optional<AdminConnection> ActiveConnection() const = 0;
    // The busy look (wait cursor, logo animation) around one request.
    virtual void BeginRequest() {}
    virtual void EndRequest() {}
    // The message for an empty host name ("The mail server is not available.").
    virtual void ShowServerUnavailable() {}
    // Runs the exchange away from the user-interface thread; returns once it is done.
    virtual void RunBlocking(const std::function<void()>& work) { work(); }
    // The same, offering the administrator to give up waiting: cancel ends the exchange's
    // waits (the work then returns within a tenth of a second).
    virtual void RunCancellable(const std::function<void()>& work, const std::function<void()>& /*cancel*/) {
        RunBlocking(work);
    }
    // The first connection to a server whose certificate the system's CAs do not vouch for:
    // when AsksAboutNewCertificates, nothing is sent before AcceptNewCertificate says true.
    virtual bool AsksAboutNewCertificates() const { return false; }
    virtual bool AcceptNewCertificate(const std::string& /*host*/, int /*port*/,
                                      const std::string& /*fingerprint*/) {
        return true;
    }
    // The server shows a certificate other than the one kept for it: true to trust the new one.
    virtual bool AcceptChangedCertificate(const std::string& /*host*/, int /*port*/,
                                          const std::string& /*fingerprint*/) {
        return false;
    }
};

// The process-wide host (not owned); nullptr: no request is sent.
void SetAdminRequestHost(IAdminRequestHost* host);
IAdminRequestHost* GetAdminRequestHost();

// A host with one fixed connection, for programs and tests without windows.
class CFixedAdminConnection : public IAdminRequestHost {
  public:
    explicit CFixedAdminConnection(AdminConnection connection = {}) : m_connection(std::move(connection)) {}
    std::optional<AdminConnection> ActiveConnection() const override { return m_connection; }
    void SetCryptKey(const std::string& key) { m_connection.cryptKey = key; }
    AdminConnection& Connection() { return m_connection; }
    bool AcceptChangedCertificate(const std::string&, int, const std::string&) override {
        return acceptChanged;
    }
    bool acceptChanged = false;

  private:
    AdminConnection m_connection;
};

// Connect-plus-handshake and per-read time-outs, in seconds (20 and 120 unless set).
void SetAdminTimeouts(int connectSeconds, int ioSeconds);

// The request in its envelope: a request with a top-level "protocol" gets the "cryptkey"
// element as its first child; any other is wrapped as "<protocol>\r\n" request
// "<cryptkey>key</cryptkey>\r\n" "</protocol>\r\n". An empty key adds no element.
std::string BuildAdminEnvelope(const std::string& request, const std::string& cryptKey);

// How the server's certificate was trusted.
enum class AdminTrust { Verified, Pinned, FirstUse, Changed, Failed };

struct AdminExchange {
    std::string reply;
    AdminTrust trust = AdminTrust::Failed;
    std::string fingerprint;
    std::string error; // the failed step, for the log of a caller
};

// One synchronous exchange, safe on any thread. knownFingerprint is the certificate kept for
// the host ("" for none); on a mismatch of a certificate the CA store does not vouch for,
// nothing is sent and the trust is Changed.
AdminExchange ExchangeAdminRequest(const std::string& host, int port, const std::string& envelope,
                                   const std::string& knownFingerprint);

struct AdminExchangeOptions {
    const std::atomic<bool>* cancel = nullptr; // set by another thread: give up at once
    int connectSeconds = 0;                    // 0: the process-wide time-outs
    int ioSeconds = 0;
    bool sendOnFirstUse = true; // false: a certificate seen for the first time stops before sending
};
AdminExchange ExchangeAdminRequest(const std::string& host, int port, const std::string& envelope,
                                   const std::string& knownFingerprint, const AdminExchangeOptions& options);

// How the last SendAdminRequest of the user-interface thread ended, for the message a caller
// shows for an empty reply.
enum class AdminSendOutcome { Replied, NotSent, NoAnswer, CertificateRefused, Cancelled };
AdminSendOutcome LastAdminSendOutcome();

// The certificates kept per host and port in the user's key store.
std::string KnownAdminFingerprint(const std::string& host, int port);
void RememberAdminFingerprint(const std::string& host, int port, const std::string& fingerprint);
// The active connection's server has switched to the certificate of this fingerprint, as it
// told over the connection already trusted: keep it, so the next request asks nothing.
void RememberActiveServerFingerprint(const std::string& fingerprint);

// An in-process answerer in place of the network, for tests of the windows and views: while
// set, every request goes to it as the caller built it (before the envelope) and its answer is
// the reply; no connection, host or key is needed. Empty function: the network again.
using AdminRequestResponder = std::function<std::string(const std::string& request)>;
void SetAdminRequestResponder(AdminRequestResponder responder);

// Sends one request and returns the reply, possibly empty (no answer) or incomplete. Host,
// port and key are given by the login (no key) and the logout; every other request goes to
// the active connection. The login is the request holding "<command>100</command>".
std::string SendAdminRequest(const std::string& request,
                             const std::optional<std::string>& host = std::nullopt, int port = 0,
                             const std::optional<std::string>& cryptKey = std::nullopt);
