#include "common/tcpsocket.h"

#include "common/socksproxy.h"
#include "common/stringexception.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
    throw CStringException(what);
}

std::string NameText(const X509_NAME* name) {
    char buffer[256] = "";
    X509_NAME_oneline(name, buffer, sizeof buffer);
    return buffer;
}

// The reason a client's certificate check failed, with the certificate it
// looked at; "" when the check passed.
std::string DescribeVerifyFailure(SSL* ssl) {
    long result = SSL_get_verify_result(ssl);
    if (result == X509_V_OK)
        return {};
    std::string text = std::string("certificate check failed: ") + X509_verify_cert_error_string(result);
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    X509* cert = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
    if (!cert)
        return text;
    text += ", subject " + NameText(X509_get_subject_name(cert)) + ", issuer " +
            NameText(X509_get_issuer_name(cert));
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (bio && ASN1_TIME_print(bio.get(), X509_get0_notAfter(cert)) == 1) {
        char* data = nullptr;
        long size = BIO_get_mem_data(bio.get(), &data);
        text += ", valid until " + std::string(data, static_cast<size_t>(size));
    }
    return text;
}

Clock::time_point DeadlineAfter(int seconds) {
    return Clock::now() + std::chrono::seconds(seconds);
}

// Waits until the handle is readable or writable, or the deadline passes.
// A poll error counts as ready so that the next call reports its own error.
bool WaitUntil(int handle, bool write, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            left = 0;
        pollfd p{handle, static_cast<short>(write ? POLLOUT : POLLIN), 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

// accept() failures that concern one connection or a passing shortage; the
// listener itself is still fine.
bool IsTransientAcceptError(int err) {
    switch (err) {
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
    case EAGAIN:
        return true;
    default:
        return false;
    }
}

bool IsResourceShortage(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

void SetNonBlocking(int handle) {
    int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(handle, F_SETFL, flags | O_NONBLOCK);
}

// Runs one TLS call until it completes, waiting on the socket for what it
// asks within the deadline. Returns the call's result, or sets timedOut.
// readWaits, when set, is told when a wait for the peer's bytes starts and ends.
template <class Op>
int RunSslCall(SSL* ssl, int handle, Clock::time_point deadline, bool& timedOut, int& error, Op op,
               const std::function<void(bool)>& readWaits = {}) {
    timedOut = false;
    for (;;) {
        ERR_clear_error();
        int r = op();
        if (r > 0)
            return r;
        error = SSL_get_error(ssl, r);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            const bool told = readWaits && error == SSL_ERROR_WANT_READ;
            if (told)
                readWaits(true);
            const bool ready = WaitUntil(handle, error == SSL_ERROR_WANT_WRITE, deadline);
            if (told)
                readWaits(false);
            if (!ready) {
                timedOut = true;
                return -1;
            }
            continue;
        }
        return r;
    }
}

} // namespace

CTcpSocket::CTcpSocket() {
    // A peer that resets must show as an error, never kill the process.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

CTcpSocket::~CTcpSocket() = default;

bool CTcpSocket::Create(int type, int timeoutSeconds, bool tls) {
    m_timeout = timeoutSeconds;
    m_ssl = tls;
    int h = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (h < 0)
        Fail("Create");
    std::lock_guard hold(*m_handleLock);
    m_handle = h;
    return SetOptions(h);
}

bool CTcpSocket::SetOptions(int handle) {
    int on = 1;
    if (::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return false;
    linger off{0, 0};
    ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    ::setsockopt(handle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return true;
}

void CTcpSocket::Bind(const sockaddr_in& local) {
    if (::bind(m_handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        Fail("Bind");
}

void CTcpSocket::Listen(int backlog) {
    if (::listen(m_handle, backlog) != 0)
        Fail("Listen");
}

bool CTcpSocket::Accept(CTcpSocket& conn, sockaddr_in& peer) {
    socklen_t len = sizeof peer;
    int h = ::accept4(m_handle, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    {
        std::lock_guard hold(*conn.m_handleLock);
        conn.m_handle = h;
    }
    conn.m_timeout = m_timeout;
    conn.m_handshakeTimeout = m_handshakeTimeout;
    conn.m_ssl = m_ssl;
    conn.m_ctx.reset();
    conn.m_conn.reset();
    conn.m_handshakePending = false;
    conn.m_verifyHost.clear();
    if (h < 0) {
        int err = errno;
        conn.m_handle = -1;
        if (err == EINTR) {
            m_acceptError = 0;
            return false;
        }
        if (!IsTransientAcceptError(err))
            Fail("Accept");
        m_acceptError = err;
        // Out of descriptors the pending connection stays queued: pause
        // instead of spinning until one is free again.
        if (IsResourceShortage(err))
            ::poll(nullptr, 0, 100);
        return false;
    }
    m_acceptError = 0;
    SetOptions(h);
    if (!m_ssl)
        return true;
    std::shared_ptr<SSL_CTX> context;
    {
        std::lock_guard hold(*m_handleLock);
        context = m_ctx;
    }
    SSL* ssl = context ? SSL_new(context.get()) : nullptr;
    if (!ssl) {
        ::close(h);
        conn.m_handle = -1;
        Fail("SSL_new");
    }
    conn.m_conn.reset(ssl, SSL_free);
    SSL_set_fd(ssl, h);
    SetNonBlocking(h);
    SSL_set_accept_state(ssl);
    // The handshake runs at the first Send or Receive, in the session's
    // thread and bounded by its time-out, so a silent client never holds
    // the accept loop.
    conn.m_handshakePending = true;
    return true;
}

void CTcpSocket::AttachSsl(bool server) {
    SSL* ssl = m_ctx ? SSL_new(m_ctx.get()) : nullptr;
    if (!ssl)
        Fail("SSL_new");
    m_conn.reset(ssl, SSL_free);
    SSL_set_fd(ssl, m_handle);
    SetNonBlocking(m_handle);
    if (server) {
        SSL_set_accept_state(ssl);
        return;
    }
    SSL_set_connect_state(ssl);
    if (!m_verifyHost.empty()) {
        in_addr ip{};
        if (::inet_pton(AF_INET, m_verifyHost.c_str(), &ip) == 1) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), m_verifyHost.c_str());
        } else {
            SSL_set1_host(ssl, m_verifyHost.c_str());
            SSL_set_tlsext_host_name(ssl, m_verifyHost.c_str());
        }
    }
}

void CTcpSocket::RunHandshake() {
    m_handshakePending = false;
    m_verifyFailure.clear();
    SSL* ssl = m_conn.get();
    bool timedOut = false;
    int error = 0;
    const int limit = m_handshakeTimeout > 0 ? std::min(m_handshakeTimeout, m_timeout) : m_timeout;
    int r = RunSslCall(
        ssl, m_handle, DeadlineAfter(limit), timedOut, error, [ssl] { return SSL_do_handshake(ssl); },
        m_handshakeWaits);
    if (r == 1)
        return;
    if (!SSL_is_server(ssl) && !m_verifyHost.empty())
        m_verifyFailure = DescribeVerifyFailure(ssl);
    Fail(SSL_is_server(ssl) ? "SSL_accept" : "SSL_connect");
}

void CTcpSocket::Connect(const sockaddr_in& target) {
    if (GetSocksProxy().enabled) {
        ConnectThroughProxy(target);
    } else if (::connect(m_handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        Fail("Connect");
    }
    if (!m_ssl)
        return;
    AttachSsl(false);
    RunHandshake();
}

int CTcpSocket::Send(const void* data, int length) {
    if (m_handshakePending)
        RunHandshake();
    if (m_conn) {
        if (length <= 0)
            return 0;
        SSL* ssl = m_conn.get();
        bool timedOut = false;
        int error = 0;
        int r = RunSslCall(ssl, m_handle, DeadlineAfter(m_timeout), timedOut, error,
                           [&] { return SSL_write(ssl, data, length); });
        if (timedOut)
            Fail("Send timeout");
        if (r <= 0)
            Fail("Send");
        return r;
    }
    if (!WaitUntil(m_handle, true, DeadlineAfter(m_timeout)))
        Fail("Send timeout");
    ssize_t n = ::send(m_handle, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        Fail("Send");
    }
    return static_cast<int>(n);
}

int CTcpSocket::Write(const void* data, int length) {
    const char* p = static_cast<const char*>(data);
    int total = 0;
    try {
        do {
            total += Send(p + total, length - total);
        } while (total < length);
    } catch (const CStringException&) {
        Fail("Write");
    }
    return total;
}

int CTcpSocket::Receive(void* buffer, int size, int timeoutSeconds) {
    if (timeoutSeconds == 0)
        timeoutSeconds = m_timeout;
    auto deadline = DeadlineAfter(timeoutSeconds);
    if (m_handshakePending)
        RunHandshake();
    if (m_conn) {
        // SSL_read hands out bytes already decrypted before it touches the
        // socket, so a wait only happens when the connection holds nothing.
        SSL* ssl = m_conn.get();
        bool timedOut = false;
        int error = 0;
        int r =
            RunSslCall(ssl, m_handle, deadline, timedOut, error, [&] { return SSL_read(ssl, buffer, size); });
        if (timedOut)
            Fail("Receive timeout");
        if (r > 0)
            return r;
        if (error == SSL_ERROR_ZERO_RETURN)
            return 0;
        Fail("Receive");
    }
    for (;;) {
        if (!WaitUntil(m_handle, false, deadline))
            Fail("Receive timeout");
        ssize_t n = ::recv(m_handle, buffer, static_cast<size_t>(size), 0);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Fail("Receive");
    }
}

int CTcpSocket::ReceiveDatagram(void* buffer, int size, sockaddr_in& from, int timeoutSeconds) {
    if (m_ssl)
        return 0;
    if (!WaitUntil(m_handle, false, DeadlineAfter(timeoutSeconds == 0 ? m_timeout : timeoutSeconds)))
        Fail("Receive timeout");
    socklen_t len = sizeof from;
    ssize_t n =
        ::recvfrom(m_handle, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        Fail("ReceiveDatagram");
    return static_cast<int>(n);
}

int CTcpSocket::SendDatagram(const void* data, int length, const sockaddr_in& to) {
    if (m_ssl)
        return 0;
    if (!WaitUntil(m_handle, true, DeadlineAfter(m_timeout)))
        Fail("Send timeout");
    ssize_t n = ::sendto(m_handle, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0)
        Fail("SendDatagram");
    return static_cast<int>(n);
}

void CTcpSocket::GetPeerName(sockaddr_in& addr) const {
    socklen_t len = sizeof addr;
    if (::getpeername(m_handle, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        Fail("GetPeerName");
}

void CTcpSocket::GetSockName(sockaddr_in& addr) const {
    socklen_t len = sizeof addr;
    if (::getsockname(m_handle, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        Fail("GetSockName");
}

std::string CTcpSocket::GetHostByAddr(const sockaddr_in& addr) {
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, sizeof host, nullptr, 0,
                      NI_NAMEREQD) != 0)
        Fail("GetHostByAddr");
    return host;
}

namespace {

// Forward-secret AEAD suites only for TLS 1.2 (TLS 1.3 keeps OpenSSL's own).
constexpr const char* ServerCipherList = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20";

} // namespace

std::shared_ptr<SSL_CTX> CTcpSocket::MakeContext(bool client, const char* certFile, const char* keyFile) {
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(client ? TLS_client_method() : TLS_server_method()),
                                     SSL_CTX_free);
    SSL_CTX* ctx = context.get();
    if (!ctx)
        Fail("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A peer that drops the connection without a closure alert reads as closed.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (!client) {
        if (SSL_CTX_set_cipher_list(ctx, ServerCipherList) != 1)
            Fail("SSL_CTX_set_cipher_list");
        SSL_CTX_set_dh_auto(ctx, 1);
    }
    if (certFile && *certFile && keyFile && *keyFile) {
        if (SSL_CTX_use_certificate_file(ctx, certFile, SSL_FILETYPE_PEM) <= 0)
            Fail("SSL_CTX_use_certificate_file");
        ERR_clear_error();
        if (SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) <= 0) {
            // The library already compares the key with the certificate here.
            unsigned long err = ERR_peek_last_error();
            bool mismatch =
                ERR_GET_LIB(err) == ERR_LIB_X509 && (ERR_GET_REASON(err) == X509_R_KEY_VALUES_MISMATCH ||
                                                     ERR_GET_REASON(err) == X509_R_KEY_TYPE_MISMATCH);
            ERR_clear_error();
            Fail(mismatch ? "SSL_CTX_check_private_key" : "SSL_CTX_use_PrivateKey_file");
        }
        if (SSL_CTX_check_private_key(ctx) == 0)
            Fail("SSL_CTX_check_private_key");
    }
    return context;
}

void CTcpSocket::InitSsl(bool client, const char* certFile, const char* keyFile) {
    m_verifyHost.clear();
    m_ctx = MakeContext(client, certFile, keyFile);
    m_ssl = true;
}

void CTcpSocket::ReplaceServerCertificate(const char* certFile, const char* keyFile) {
    if (!m_ssl)
        Fail("Not use SSL");
    std::shared_ptr<SSL_CTX> context = MakeContext(false, certFile, keyFile);
    std::lock_guard hold(*m_handleLock);
    m_ctx = std::move(context);
}

void CTcpSocket::ShareSslContext(const CTcpSocket& connection) {
    SSL_CTX* context = connection.m_conn ? SSL_get_SSL_CTX(connection.m_conn.get()) : connection.m_ctx.get();
    if (!context || SSL_CTX_up_ref(context) != 1)
        Fail("Not use SSL");
    std::shared_ptr<SSL_CTX> shared(context, SSL_CTX_free);
    std::lock_guard hold(*m_handleLock);
    m_ctx = std::move(shared);
    m_ssl = true;
}

void CTcpSocket::SetSessionContext(const std::string& context, bool noTickets) {
    if (!m_conn)
        Fail("Not use SSL");
    if (SSL_set_session_id_context(m_conn.get(), reinterpret_cast<const unsigned char*>(context.data()),
                                   static_cast<unsigned int>(context.size())) != 1)
        Fail("SSL_set_session_id_context");
    if (noTickets)
        SSL_set_num_tickets(m_conn.get(), 0);
}

void CTcpSocket::FinishHandshake() {
    if (m_handshakePending)
        RunHandshake();
}

void CTcpSocket::RequireCloseNotify() {
    if (m_conn)
        SSL_clear_options(m_conn.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
}

bool CTcpSocket::SessionReused() const {
    return m_conn && SSL_session_reused(m_conn.get()) == 1;
}

void CTcpSocket::VerifyPeer(const std::string& hostName) {
    if (!m_ctx)
        Fail("Not use SSL");
    SSL_CTX_set_default_verify_paths(m_ctx.get());
    SSL_CTX_set_verify(m_ctx.get(), SSL_VERIFY_PEER, nullptr);
    m_verifyHost = hostName;
}

void CTcpSocket::SslAccept() {
    if (!m_ctx)
        Fail("Not use SSL");
    AttachSsl(true);
    RunHandshake();
}

void CTcpSocket::SslConnect() {
    if (!m_ctx)
        Fail("Not use SSL");
    AttachSsl(false);
    RunHandshake();
}

void CTcpSocket::FreeSsl() {
    if (m_conn) {
        // Closure alert only on an established connection; one try, no wait
        // for the peer's answer.
        if (SSL_is_init_finished(m_conn.get())) {
            ERR_clear_error();
            SSL_shutdown(m_conn.get());
        }
        m_conn.reset();
    }
    m_ctx.reset();
    m_handshakePending = false;
    ERR_clear_error();
}

void CTcpSocket::Shutdown() {
    std::lock_guard hold(*m_handleLock);
    if (m_handle >= 0)
        ::shutdown(m_handle, SHUT_RDWR);
}

void CTcpSocket::ShutdownReading() {
    std::lock_guard hold(*m_handleLock);
    if (m_handle >= 0)
        ::shutdown(m_handle, SHUT_RD);
}

bool CTcpSocket::CloseHandle(bool quiet) {
    if (m_handle < 0)
        return true;
    // TLS goes down first so that the peer gets its closure alert.
    if (m_conn && SSL_is_init_finished(m_conn.get())) {
        ERR_clear_error();
        SSL_shutdown(m_conn.get());
    }
    {
        std::lock_guard hold(*m_handleLock);
        ::shutdown(m_handle, SHUT_RDWR);
        if (::close(m_handle) != 0 && errno != EINTR && !quiet)
            return false;
        m_handle = -1;
    }
    m_conn.reset();
    FreeSsl();
    return true;
}

int CTcpSocket::ShutdownSendAndDetach() {
    if (m_handle < 0)
        return -1;
    if (m_conn && SSL_is_init_finished(m_conn.get())) {
        ERR_clear_error();
        SSL_shutdown(m_conn.get());
    }
    m_conn.reset();
    FreeSsl();
    std::lock_guard hold(*m_handleLock);
    int handle = m_handle;
    m_handle = -1;
    ::shutdown(handle, SHUT_WR);
    return handle;
}

void CTcpSocket::Close() {
    if (!CloseHandle(false))
        Fail("Close");
}

void CTcpSocket::CloseQuietly() {
    CloseHandle(true);
}
