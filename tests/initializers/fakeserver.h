// A loopback listener that plays a server for the wizard's probes: it sends
// a greeting and answers what it reads with a given function.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

class CFakeServer {
  public:
    // answer: the reply to a request read from the client ("" sends nothing).
    CFakeServer(std::string greeting, std::function<std::string(const std::string&)> answer = {})
        : m_greeting(std::move(greeting)), m_answer(std::move(answer)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        socklen_t length = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CFakeServer() {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    int Port() const { return m_port; }

  private:
    void Serve() {
        for (;;) {
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            if (!m_greeting.empty())
                ::send(c, m_greeting.data(), m_greeting.size(), MSG_NOSIGNAL);
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(c, buffer, sizeof buffer, 0)) > 0) {
                std::string reply = m_answer ? m_answer(std::string(buffer, static_cast<size_t>(n))) : "";
                if (!reply.empty())
                    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }

    std::string m_greeting;
    std::function<std::string(const std::string&)> m_answer;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

// A port nothing listens on.
inline int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// service.cfg with the five probed services on loopback at the given ports.
inline std::string ServiceFile(int smtp, int pop3, int admin, int http, int ldap) {
    std::string text = "<database>\r\n<service>\r\n";
    auto add = [&](const char* name, int port) {
        text += std::string("<") + name + ">\r\n<bindip>127.0.0.1</bindip>\r\n<port>" + std::to_string(port) +
                "</port>\r\n<autorun>1</autorun>\r\n</" + name + ">\r\n";
    };
    add("smtp", smtp);
    add("pop3", pop3);
    add("admin", admin);
    add("http", http);
    add("ldap", ldap);
    return text + "</service>\r\n</database>\r\n";
}
