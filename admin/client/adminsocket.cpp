#include "admin/client/adminsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/digests.h"
#include "common/stringexception.h"

namespace {

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

sockaddr_in Resolve(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1)
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        throw CStringException("Resolve");
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return address;
}

} // namespace

CAdminSocket::~CAdminSocket() {
    CloseQuietly();
}

bool CAdminSocket::WaitFor(bool write, long long deadlineMs) const {
    for (;;) {
        long long left = deadlineMs - NowMs();
        if (left <= 0)
            return false;
        if (m_cancel && m_cancel->load())
            return false;
        pollfd p{m_handle, static_cast<short>(write ? POLLOUT : POLLIN), 0};
        int r = ::poll(&p, 1, static_cast<int>(m_cancel ? std::min(left, 100LL) : left));
        if (r == 0)
            continue;
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return true; // let the transfer report the error
    }
}

void CAdminSocket::Connect(const std::string& host, int port, bool tls) {
    const long long deadline = NowMs() + m_connectTimeout * 1000LL;
    sockaddr_in address = Resolve(host, port);
    m_handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_handle < 0)
        throw CStringException("Create");
    int on = 1;
    ::setsockopt(m_handle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (::connect(m_handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            throw CStringException("Connect");
        if (!WaitFor(true, deadline))
            throw CStringException("Connect timeout");
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            throw CStringException("Connect");
    }
    if (tls)
        Handshake(host, deadline);
}

void CAdminSocket::Handshake(const std::string& host, long long deadlineMs) {
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx)
        throw CStringException("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(m_ctx);
    // The chain and the name are checked during the handshake; the outcome is judged after it,
    // so that a server with its own certificate can still be pinned by its fingerprint.
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_NONE, nullptr);
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl)
        throw CStringException("SSL_new");
    SSL_set_fd(m_ssl, m_handle);
    in_addr ip{};
    if (::inet_pton(AF_INET, host.c_str(), &ip) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str());
    } else {
        SSL_set1_host(m_ssl, host.c_str());
        SSL_set_tlsext_host_name(m_ssl, host.c_str());
    }
    for (;;) {
        ERR_clear_error();
        int r = SSL_connect(m_ssl);
        if (r == 1)
            break;
        int error = SSL_get_error(m_ssl, r);
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
            !WaitFor(error == SSL_ERROR_WANT_WRITE, deadlineMs))
            throw CStringException("SSL_connect");
    }
    m_verified = SSL_get_verify_result(m_ssl) == X509_V_OK;
    if (X509* certificate = SSL_get1_peer_certificate(m_ssl)) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1)
            m_fingerprint = ToHex(std::string_view(reinterpret_cast<char*>(digest), length));
        X509_free(certificate);
    }
}

void CAdminSocket::Send(std::string_view data) {
    const long long deadline = NowMs() + m_ioTimeout * 1000LL;
    size_t sent = 0;
    while (sent < data.size()) {
        const char* from = data.data() + sent;
        const size_t left = data.size() - sent;
        if (m_ssl) {
            ERR_clear_error();
            int r = SSL_write(m_ssl, from, static_cast<int>(std::min<size_t>(left, 1 << 30)));
            if (r > 0) {
                sent += static_cast<size_t>(r);
                continue;
            }
            int error = SSL_get_error(m_ssl, r);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                throw CStringException("Send");
            if (!WaitFor(error == SSL_ERROR_WANT_WRITE, deadline))
                throw CStringException("Send timeout");
            continue;
        }
        ssize_t r = ::send(m_handle, from, left, MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<size_t>(r);
        } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(true, deadline))
                throw CStringException("Send timeout");
        } else {
            throw CStringException("Send");
        }
    }
}

int CAdminSocket::Receive(char* buffer, int capacity) {
    const long long deadline = NowMs() + m_ioTimeout * 1000LL;
    for (;;) {
        if (m_ssl) {
            ERR_clear_error();
            int r = SSL_read(m_ssl, buffer, capacity);
            if (r > 0)
                return r;
            int error = SSL_get_error(m_ssl, r);
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            // A peer that closes without the TLS closure alert has still ended its reply.
            if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
                return 0;
            if (error == SSL_ERROR_SSL &&
                ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                return 0;
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                throw CStringException("Receive");
            if (!WaitFor(error == SSL_ERROR_WANT_WRITE, deadline))
                throw CStringException("Receive timeout");
            continue;
        }
        ssize_t r = ::recv(m_handle, buffer, static_cast<size_t>(capacity), 0);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno != EAGAIN && errno != EINTR)
            throw CStringException("Receive");
        if (!WaitFor(false, deadline))
            throw CStringException("Receive timeout");
    }
}

void CAdminSocket::FreeSsl() {
    if (m_ssl) {
        if (SSL_is_init_finished(m_ssl)) {
            ERR_clear_error();
            SSL_shutdown(m_ssl); // one try: the closure alert, no wait for the answer
        }
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_ctx) {
        SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
    ERR_clear_error();
}

void CAdminSocket::Close() {
    if (m_handle < 0)
        return;
    FreeSsl();
    ::shutdown(m_handle, SHUT_RDWR);
    int r = ::close(m_handle);
    m_handle = -1;
    if (r != 0)
        throw CStringException("Close");
}

void CAdminSocket::CloseQuietly() {
    FreeSsl();
    if (m_handle >= 0) {
        ::shutdown(m_handle, SHUT_RDWR);
        ::close(m_handle);
        m_handle = -1;
    }
}
