// Blocking IPv4 socket (stream or datagram) with optional TLS.
// Every failure throws CStringException naming the failed operation.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class CTcpSocket {
  public:
    CTcpSocket();
    // Closes nothing: copies share the handle and the TLS connection, and the
    // owner of the one copy in use calls Close or CloseQuietly.
    virtual ~CTcpSocket();
    CTcpSocket(const CTcpSocket&) = default;
    CTcpSocket& operator=(const CTcpSocket&) = default;

    bool Create(int type, int timeoutSeconds, bool tls);
    static bool SetOptions(int handle);
    void Bind(const sockaddr_in& local);
    void Listen(int backlog);

    // Fills conn with a new connection. False means "call again": an
    // interrupted wait or a transient failure (see GetAcceptError). A stopped
    // listener (Shutdown or Close) throws "Accept". The TLS handshake of the
    // new connection is left to its first Send or Receive, in its own thread.
    bool Accept(CTcpSocket& conn, sockaddr_in& peer);
    // errno of the transient failure behind the last false Accept, 0 for EINTR.
    int GetAcceptError() const { return m_acceptError; }

    void Connect(const sockaddr_in& target);

    int Send(const void* data, int length);
    int Write(const void* data, int length);
    // 0 = the peer closed. timeoutSeconds 0 = the object's time-out.
    int Receive(void* buffer, int size, int timeoutSeconds = 0);
    int ReceiveDatagram(void* buffer, int size, sockaddr_in& from, int timeoutSeconds = 0);
    int SendDatagram(const void* data, int length, const sockaddr_in& to);

    void GetPeerName(sockaddr_in& addr) const;
    void GetSockName(sockaddr_in& addr) const;
    static std::string GetHostByAddr(const sockaddr_in& addr);

    // Empty paths (either one) load no certificate.
    void InitSsl(bool client, const char* certFile = nullptr, const char* keyFile = nullptr);
    // A listening TLS socket takes a new certificate for the connections it
    // accepts from now on; connections already made keep theirs. Throws and
    // keeps the old one when the files cannot be used.
    void ReplaceServerCertificate(const char* certFile, const char* keyFile);
    // For clients that send credentials: check the peer's certificate against
    // the system CA store and its name against hostName (a name or a dotted
    // IPv4 address). Call after InitSsl, before Connect or SslConnect.
    void VerifyPeer(const std::string& hostName);
    // Why the last client handshake refused the peer's certificate (the
    // check's reason, the certificate's subject, issuer and expiry); "" when
    // it did not fail the check.
    const std::string& GetVerifyFailure() const { return m_verifyFailure; }
    // A server context sends no TLS 1.3 session tickets: a peer that only
    // writes (an FTP upload) and then closes would otherwise reset the
    // connection over the unread tickets and lose the data still in flight.
    // Call after InitSsl.
    // A listening socket takes the TLS context of an accepted connection, so
    // that its own connections can resume that connection's sessions.
    void ShareSslContext(const CTcpSocket& connection);
    // Binds the sessions of an accepted connection, before its handshake, to
    // a context of the caller's: only a connection with the same context may
    // resume them. With noTickets the connection issues no session tickets.
    void SetSessionContext(const std::string& context, bool noTickets);
    // Runs an accepted connection's handshake now instead of at its first
    // Send or Receive (a transfer may send nothing).
    void FinishHandshake();
    // An end of the connection without the peer's closure alert fails the
    // next Receive instead of reading as the end of the data.
    void RequireCloseNotify();
    // Whether the finished handshake resumed an earlier session.
    bool SessionReused() const;
    void SslAccept();
    void SslConnect();
    void FreeSsl();

    // Wakes a thread blocked in Accept or Receive on this socket without
    // closing it; safe from another thread while the owner closes it.
    void Shutdown();
    // The same for a thread blocked in Receive only: its owner may still
    // say goodbye.
    void ShutdownReading();
    void Close();
    void CloseQuietly();
    // Ends the sending side after what was sent (the TLS closure alert
    // first, one try without waiting) and hands the descriptor over to the
    // caller, who closes it; the object is closed from then on. -1 when it
    // was closed already.
    int ShutdownSendAndDetach();

    // Proxy test: reaches the process-wide SOCKS proxy (and logs in for SOCKS 5).
    void ConnectToProxy();

    int GetHandle() const { return m_handle; }
    bool IsOpen() const { return m_handle >= 0; }
    int GetTimeout() const { return m_timeout; }
    void SetTimeout(int seconds) { m_timeout = seconds; }
    // A TLS handshake of this connection ends after this many seconds when
    // that is sooner than its time-out (0: the time-out alone), so that a
    // client which never speaks TLS cannot hold it for the idle time-out.
    // Connections accepted on a listener take the listener's.
    void SetHandshakeTimeout(int seconds) { m_handshakeTimeout = seconds; }
    bool IsSsl() const { return m_ssl; }
    // An accepted TLS connection whose handshake has not run yet.
    bool HandshakePending() const { return m_handshakePending; }
    // Told when the handshake starts (true) and ends (false) a wait for the
    // peer's bytes; what it throws ends the handshake.
    void SetHandshakeWaits(std::function<void(bool waiting)> observer) { m_handshakeWaits = std::move(observer); }

  private:
    static std::shared_ptr<SSL_CTX> MakeContext(bool client, const char* certFile, const char* keyFile);
    enum class Wait { Read, Write };
    bool WaitFor(Wait what, int timeoutSeconds) const;
    void AttachSsl(bool server);
    void RunHandshake();
    bool CloseHandle(bool quiet);
    void ConnectThroughProxy(const sockaddr_in& target);

    int m_handle = -1;
    // Guards the handle between Shutdown on a stopper's thread and its close
    // on the owner's, so a stop never hits a number already reused.
    std::shared_ptr<std::mutex> m_handleLock = std::make_shared<std::mutex>();
    int m_timeout = 120;
    int m_handshakeTimeout = 0;
    bool m_ssl = false;
    std::shared_ptr<SSL_CTX> m_ctx;
    std::shared_ptr<SSL> m_conn;
    // Server handshake still to run (accepted TLS connection).
    bool m_handshakePending = false;
    std::function<void(bool)> m_handshakeWaits;
    std::string m_verifyHost;
    std::string m_verifyFailure;
    int m_acceptError = 0;
};
