// A scripted SMTP server on 127.0.0.1 for the client and router tests.
// Replies are the usual positive ones unless a command word is given its
// own reply; STARTTLS switches to TLS with the given certificate.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/stringexception.h"
#include "common/tcpsocket.h"

class SmtpTestServer {
  public:
    struct Session {
        std::vector<std::string> commands; // each line without CR LF
        std::vector<bool> overTls;         // per command
        std::string data;                  // the last DATA as received, with its end mark
    };

    // Throws CStringException when the address cannot be bound.
    explicit SmtpTestServer(const char* address = "127.0.0.1", int port = 0) {
        m_listener.Create(SOCK_STREAM, 10, false);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        m_listener.Bind(addr);
        m_listener.Listen(8);
        m_listener.GetSockName(addr);
        m_port = ntohs(addr.sin_port);
    }
    ~SmtpTestServer() {
        m_stop = true;
        m_listener.Shutdown();
        {
            // A client may hold its session open between messages.
            std::lock_guard lock(m_lock);
            if (m_serving)
                m_serving->Shutdown();
        }
        if (m_thread.joinable())
            m_thread.join();
        m_listener.CloseQuietly();
    }

    // Call after setting the fields below.
    void Start() {
        m_thread = std::thread([this] { Run(); });
    }

    int Port() const { return m_port; }
    // The sessions so far, once the server has finished each of them.
    std::vector<Session> Sessions() {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(m_lock);
                if (m_finished == m_sessions.size())
                    return m_sessions;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(m_lock);
        return m_sessions;
    }

    std::string greeting = "220 test.example ESMTP\r\n";
    std::string ehloReply = "250-test.example\r\n250-STARTTLS\r\n250 AUTH LOGIN PLAIN\r\n";
    std::map<std::string, std::string> replies; // by upper-case command word
    std::string certFile;
    std::string keyFile;
    // Closes each session after answering its first message, as a server
    // that times an idle client out does.
    bool closeAfterMessage = false;
    // How long the answer to the end of the data takes.
    std::chrono::milliseconds endDelay{0};

  private:
    static bool ReadLine(CTcpSocket& conn, std::string& line) {
        line.clear();
        char c;
        while (conn.Receive(&c, 1) == 1) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            }
            line += c;
        }
        return false;
    }
    static void Put(CTcpSocket& conn, const std::string& text) {
        conn.Send(text.data(), static_cast<int>(text.size()));
    }

    std::string ReplyFor(const std::string& word, const std::string& fallback) {
        auto it = replies.find(word);
        return it == replies.end() ? fallback : it->second;
    }

    void Run() {
        while (!m_stop) {
            CTcpSocket conn;
            sockaddr_in peer{};
            try {
                if (!m_listener.Accept(conn, peer))
                    continue;
            } catch (const CStringException&) {
                return;
            }
            {
                std::lock_guard lock(m_lock);
                m_serving = &conn;
            }
            try {
                if (!m_stop)
                    Serve(conn);
            } catch (const std::exception&) {
            }
            std::lock_guard lock(m_lock);
            m_serving = nullptr;
            conn.CloseQuietly();
            ++m_finished;
        }
    }

    void Record(Session& s, const std::string& line, bool tls) {
        std::lock_guard lock(m_lock);
        s.commands.push_back(line);
        s.overTls.push_back(tls);
    }

    void Serve(CTcpSocket& conn) {
        size_t index;
        {
            std::lock_guard lock(m_lock);
            index = m_sessions.size();
            m_sessions.emplace_back();
        }
        Session& session = m_sessions[index];
        bool tls = false;
        Put(conn, greeting);
        if (greeting.rfind("220 ", 0) != 0 && greeting.find("\n220 ") == std::string::npos)
            return;
        std::string line;
        int authStep = 0;
        while (ReadLine(conn, line)) {
            Record(session, line, tls);
            if (authStep > 0) {
                --authStep;
                Put(conn, authStep ? "334 UGFzc3dvcmQ6\r\n" : ReplyFor("AUTHDONE", "235 ok\r\n"));
                continue;
            }
            std::string word = line.substr(0, line.find(' '));
            for (auto& c : word)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (word == "EHLO") {
                Put(conn, ReplyFor("EHLO", ehloReply));
            } else if (word == "STARTTLS") {
                std::string reply = ReplyFor("STARTTLS", "220 go ahead\r\n");
                Put(conn, reply);
                if (reply[0] == '2') {
                    conn.InitSsl(false, certFile.c_str(), keyFile.c_str());
                    conn.SslAccept();
                    tls = true;
                }
            } else if (word == "AUTH") {
                std::string reply = ReplyFor("AUTH", "334 VXNlcm5hbWU6\r\n");
                Put(conn, reply);
                if (reply[0] == '3')
                    authStep = line.find("LOGIN") != std::string::npos ? 2 : 1;
            } else if (word == "DATA") {
                std::string reply = ReplyFor("DATA", "354 go on\r\n");
                Put(conn, reply);
                if (reply[0] != '3')
                    continue;
                std::string data;
                char c;
                while (conn.Receive(&c, 1) == 1) {
                    data += c;
                    if (data.size() >= 5 && data.compare(data.size() - 5, 5, "\r\n.\r\n") == 0)
                        break;
                }
                {
                    std::lock_guard lock(m_lock);
                    session.data = data;
                }
                std::this_thread::sleep_for(endDelay);
                Put(conn, ReplyFor("END", "250 queued\r\n"));
                if (closeAfterMessage)
                    return;
            } else if (word == "QUIT") {
                Put(conn, "221 bye\r\n");
                return;
            } else {
                Put(conn, ReplyFor(word, "250 ok\r\n"));
            }
        }
    }

    CTcpSocket m_listener;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<Session> m_sessions;
    size_t m_finished = 0;
    CTcpSocket* m_serving = nullptr;
};
