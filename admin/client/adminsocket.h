#pragma once

// A blocking-looking client connection, plain or TLS, in which every wait (connect,
// handshake, send, receive) has its own time-out. Failures throw CStringException with the
// name of the failed step. The peer's certificate is checked against the system's CA store
// and the host name; whether that held, and the certificate's fingerprint, are kept for the
// caller's trust decision.

#include <atomic>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class CAdminSocket {
  public:
    CAdminSocket() = default;
    ~CAdminSocket();
    CAdminSocket(const CAdminSocket&) = delete;
    CAdminSocket& operator=(const CAdminSocket&) = delete;

    // Seconds allowed for connecting plus the TLS handshake, and for each send and receive.
    void SetTimeouts(int connectSeconds, int ioSeconds) {
        m_connectTimeout = connectSeconds;
        m_ioTimeout = ioSeconds;
    }
    // A flag another thread may set to end every wait at once (checked ten times a second).
    void SetCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    // Resolves the host (IPv4), connects and, with tls, runs the client handshake.
    void Connect(const std::string& host, int port, bool tls);
    void Send(std::string_view data);
    // Bytes read, 0 when the peer has closed.
    int Receive(char* buffer, int capacity);
    void Close();
    void CloseQuietly();

    bool PeerVerified() const { return m_verified; }
    // SHA-256 of the peer's certificate (DER), as lower-case hex; "" without TLS.
    const std::string& PeerFingerprint() const { return m_fingerprint; }

  private:
    bool WaitFor(bool write, long long deadlineMs) const;
    void Handshake(const std::string& host, long long deadlineMs);
    void FreeSsl();

    const std::atomic<bool>* m_cancel = nullptr;
    int m_handle = -1;
    int m_connectTimeout = 20;
    int m_ioTimeout = 120;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    bool m_verified = false;
    std::string m_fingerprint;
};
