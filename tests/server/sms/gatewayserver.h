// An HTTP server on loopback that stands in for an SMS web gateway.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "common/strutil.h"
#include "tests/server/queue/testcert.h"

// An HTTP server on loopback that keeps the one request it is sent and
// answers it with the given status line; with TLS it only tries the
// handshake.
class GatewayServer {
  public:
    explicit GatewayServer(std::string status, bool tls = false) : m_status(std::move(status)), m_tls(tls) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listen, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~GatewayServer() {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }
    // The request as it arrived; "" until one did.
    std::string Request() {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_request;
    }
    bool HandshakeTried() {
        Request();
        return m_handshakeTried;
    }

  private:
    void Serve() {
        int client = ::accept(m_listen, nullptr, nullptr);
        if (client < 0)
            return;
        if (m_tls) {
            const TestCertificate& cert = TestCertificate::Get();
            SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(ctx, cert.certFile.c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx, cert.keyFile.c_str(), SSL_FILETYPE_PEM);
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, client);
            m_handshakeTried = true;
            if (SSL_accept(ssl) == 1)
                m_request = "handshake completed";
            SSL_free(ssl);
            SSL_CTX_free(ctx);
            ::close(client);
            return;
        }
        std::string text;
        char buffer[4096];
        size_t wanted = std::string::npos;
        while (wanted == std::string::npos || text.size() < wanted) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                break;
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
            size_t end = text.find("\r\n\r\n");
            if (end != std::string::npos && wanted == std::string::npos) {
                size_t length = 0;
                std::string head = ToLower(text.substr(0, end));
                size_t field = head.find("content-length:");
                if (field != std::string::npos)
                    length = std::strtoul(head.c_str() + field + 15, nullptr, 10);
                wanted = end + 4 + length;
            }
        }
        m_request = text;
        std::string reply = m_status + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
    }

    std::string m_status;
    bool m_tls;
    int m_listen = -1;
    int m_port = 0;
    std::string m_request;
    bool m_handshakeTried = false;
    std::thread m_thread;
};
