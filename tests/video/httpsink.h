#pragma once
// A small HTTP server of the tests on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Answers each request with the next status of its list (the last repeats)
// and keeps every request as it arrived.
class CHttpSink {
  public:
    explicit CHttpSink(std::vector<int> statuses) : m_statuses(std::move(statuses)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CHttpSink() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }
    std::vector<std::string> Requests() {
        std::lock_guard lock(m_mu);
        return m_requests;
    }

  private:
    void Serve() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string request;
            char buffer[65536];
            size_t want = std::string::npos;
            while (request.size() < want) {
                ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
                if (request[0] != 'P')
                    break; // a TLS handshake: this server speaks plain HTTP only
                size_t end = request.find("\r\n\r\n");
                if (want == std::string::npos && end != std::string::npos) {
                    size_t length = 0;
                    size_t at = request.find("Content-Length: ");
                    if (at != std::string::npos && at < end)
                        length = std::stoul(request.substr(at + 16));
                    want = end + 4 + length;
                }
            }
            int status;
            {
                std::lock_guard lock(m_mu);
                m_requests.push_back(request);
                status = m_statuses[std::min(m_requests.size(), m_statuses.size()) - 1];
            }
            std::string body = status == 200 ? "stored as 42" : "<html>error page</html>";
            std::string reply = "HTTP/1.0 " + std::to_string(status) +
                                " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    std::vector<int> m_statuses;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mu;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};
