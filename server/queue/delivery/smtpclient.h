// Sends one message to one SMTP server, or asks it for a queue run (ETRN).
// Never throws: results are codes, the reason stays in GetErrorText.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/tcpsocket.h"

// What one Send delivers, and to whom, and how the session is opened.
struct SmtpClientSettings {
    int timeout = 120;
    std::string sender;
    std::vector<std::string> recipients;
    std::string message; // header and body as stored, dot-stuffed
    bool authenticate = false;
    std::string user;
    std::string password;
    std::string host;
    int port = 25;
    bool useTls = false;
    std::string heloName;
    // A delivered message leaves the connection open for the next one (see
    // HasSession); otherwise every Send ends with QUIT.
    bool keepOpen = false;
};

class CSmtpClient : public CTcpSocket, public SmtpClientSettings {
  public:
    CSmtpClient() = default;
    ~CSmtpClient() override = default;

    // Parts between ";" separators, empty parts left out.
    void SetRecipients(const std::string& text);

    // 0 accepted, 1 refused for good (last reply 5xx), -1 any other failure.
    // Send: TLS from the start when useTls. SendWithStartTls: STARTTLS when
    // useTls and offered. With authenticate, both insist on TLS with a
    // verified certificate and host name before AUTH is sent.
    int Send();
    int SendWithStartTls();
    // Domains separated by ";". True when every domain was accepted.
    bool SendEtrn(const std::string& domains);

    // Whether a session is open between two messages (keepOpen). The next
    // Send starts it with RSET, and opens a new connection in its place when
    // the peer closed it or does not answer (that is no failure of the
    // message); host, port and the session settings must be those it was
    // opened with.
    bool HasSession() const { return m_open; }
    // Says QUIT and closes an open session.
    void Close();

    std::string GetErrorText() const { return m_error; }
    // The last transaction's host did not answer its connection or
    // greeting in time.
    bool NoAnswer() const { return m_noAnswer; }
    // The message went whole and its reply is awaited (read from any thread).
    bool AwaitsFinalReply() const { return m_finalReply; }
    int GetLastReplyCode() const { return m_replyCode; }

  private:
    int Connect(bool tls);
    bool ReadReply(std::string& reply);
    bool ReadLine(std::string& line);
    bool SendCommand(const std::string& command, const char* shownAs = nullptr);
    bool SendText(const std::string& text);
    bool SendHelo();
    bool SendEhlo(std::string& reply);
    bool SendData();
    bool StartTls(bool verify);
    bool Authenticate(const std::string& ehloReply);
    bool AuthLogin();
    bool AuthPlain();
    int OpenSession(bool startTls);
    int Transaction(bool startTls);
    int Finish(bool quit);
    void Quit();
    void CloseConnection();

    std::string m_error;
    int m_replyCode = 0;
    // Received text not yet taken as a reply line.
    std::string m_input;
    // The open session's EHLO reply (empty after HELO).
    std::string m_ehlo;
    bool m_ehloDone = false;
    bool m_open = false;
    // Seconds a reply may take; 0: the connection's time-out.
    int m_replyTimeout = 0;
    bool m_timedOut = false;
    bool m_noAnswer = false;
    std::atomic<bool> m_finalReply{false};
};

// The stored message as it goes on the wire: every lone CR or LF becomes
// CR LF, a line they began that starts with "." is stuffed, and the text ends
// with CR LF "." CR LF (added when it does not end so).
std::string ToWireLines(const std::string& text);
// Whether an EHLO reply offers keyword as a line of its own (case ignored).
bool EhloOffers(const std::string& reply, const std::string& keyword);
