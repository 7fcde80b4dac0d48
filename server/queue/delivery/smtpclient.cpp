#include "server/queue/delivery/smtpclient.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "common/digests.h"
#include "common/netinfo.h"
#include "common/stringexception.h"
#include "common/strutil.h"

namespace {

constexpr size_t MaxLine = 8192;
// How long a kept session may take to answer the RSET that starts its next
// message before a new connection replaces it.
constexpr int ProbeTimeout = 20;
// The reply to the end of the data may come late: the receiver may be
// checking the message meanwhile (RFC 5321, 4.5.3.2.6).
constexpr int FinalReplyTimeout = 600;
const char* const TlsFailure = "aborting TLS/SSL connection, unable to finish TLS/SSL contect";

// Said only when the server has no name of its own at all.
const char* const PlaceholderHelo = "mail.example.com";

bool IsPositive(const std::string& line) {
    return !line.empty() && line[0] >= '1' && line[0] <= '3';
}

bool IsLastLine(const std::string& line) {
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ';
}

// A reply as error text: without its final line end.
std::string ReplyText(std::string reply) {
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.pop_back();
    return reply;
}

// Whether the body (after the empty line that ends the header) holds bytes
// above 127.
bool HasEightBitBody(const std::string& message) {
    size_t end = message.find("\r\n\r\n");
    size_t start = end == std::string::npos ? message.size() : end + 4;
    for (size_t i = start; i < message.size(); ++i)
        if (static_cast<unsigned char>(message[i]) > 127)
            return true;
    return false;
}

} // namespace

std::string ToWireLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool afterBareEnd = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of("\r\n", i);
        std::string_view line(text.data() + i, (end == std::string::npos ? text.size() : end) - i);
        size_t next;
        bool bare = false;
        if (end == std::string::npos)
            next = text.size();
        else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            next = end + 2;
        else {
            next = end + 1;
            bare = true;
        }
        if (line == "." && end != std::string::npos && next >= text.size())
            return out + ".\r\n"; // the end mark
        // A line that a lone CR or LF began was never stuffed; a lone "."
        // line before the end must not end the data either.
        if (!line.empty() && line[0] == '.' && (afterBareEnd || line == "."))
            out += '.';
        out += line;
        if (end != std::string::npos)
            out += "\r\n";
        afterBareEnd = bare;
        i = next;
    }
    return out + "\r\n.\r\n";
}

bool EhloOffers(const std::string& reply, const std::string& keyword) {
    std::string upper = ToUpper(reply);
    std::string key = ToUpper(keyword);
    for (size_t pos = upper.find(key); pos != std::string::npos; pos = upper.find(key, pos + 1)) {
        size_t end = pos + key.size();
        bool startsWord = pos >= 4 && (upper[pos - 1] == '-' || upper[pos - 1] == ' ');
        if (startsWord && end < upper.size() && (upper[end] == '\n' || upper.compare(end, 2, "\r\n") == 0))
            return true;
    }
    return false;
}

void CSmtpClient::SetRecipients(const std::string& text) {
    recipients = SplitString(text, ";", true);
}

void CSmtpClient::CloseConnection() {
    m_input.clear();
    m_open = false;
    try {
        CloseQuietly();
    } catch (...) {
    }
}

int CSmtpClient::Connect(bool tls) {
    if (host.empty()) {
        m_error = "not find mail host.";
        return 1;
    }
    m_input.clear();
    sockaddr_in target{};
    if (!ResolveIPv4Address(host, port, target)) {
        m_error = "create server socket failed (" + host + " : " + std::to_string(port) + ")";
        return 1;
    }
    char dotted[INET_ADDRSTRLEN] = "127.0.0.1";
    ::inet_ntop(AF_INET, &target.sin_addr, dotted, sizeof dotted);
    std::string where = std::string(dotted) + " : " + std::to_string(port) + ")";
    auto began = std::chrono::steady_clock::now();
    try {
        Create(SOCK_STREAM, timeout, tls);
        if (tls) {
            InitSsl(true);
            if (authenticate)
                VerifyPeer(host);
        }
        CTcpSocket::Connect(target);
    } catch (const CStringException& e) {
        int error = errno;
        m_error = std::string("(") + e.what() + ") connect remote host failed (" + where;
        m_noAnswer =
            error == ETIMEDOUT || error == EINPROGRESS || error == EAGAIN ||
            std::chrono::steady_clock::now() - began >= std::chrono::seconds(std::max(1, timeout - 1));
        return 2;
    } catch (...) {
        m_error = "connect remote host failed (" + where;
        return 2;
    }
    std::string greeting;
    if (ReadReply(greeting))
        return 0;
    m_noAnswer = m_timedOut;
    if (!greeting.empty())
        m_error = ReplyText(greeting);
    return 3;
}

bool CSmtpClient::ReadLine(std::string& line) {
    // Replies are read in blocks, not byte by byte; what follows the line
    // waits in m_input for the next one.
    for (;;) {
        size_t end = m_input.find('\n');
        if (end != std::string::npos || m_input.size() >= MaxLine) {
            size_t take = std::min(end == std::string::npos ? MaxLine : end + 1, MaxLine);
            line = m_input.substr(0, take);
            m_input.erase(0, take);
            return true;
        }
        char block[4096];
        int got = Receive(block, sizeof block, m_replyTimeout);
        if (got <= 0) {
            // The server closed the connection: the partial line is all there is.
            line = std::move(m_input);
            m_input.clear();
            return false;
        }
        m_input.append(block, static_cast<size_t>(got));
    }
}

bool CSmtpClient::ReadReply(std::string& reply) {
    reply.clear();
    m_timedOut = false;
    std::string line;
    try {
        for (;;) {
            bool more = ReadLine(line);
            reply += line;
            if (!more || IsLastLine(line))
                break;
        }
    } catch (const std::exception& e) {
        m_error = "receive host response failed";
        m_timedOut = std::strstr(e.what(), "timeout") != nullptr;
        return false;
    }
    m_replyCode = std::atoi(line.c_str());
    return IsPositive(line);
}

bool CSmtpClient::SendCommand(const std::string& command, const char* shownAs) {
    std::string text = command.substr(0, MaxLine - 2) + "\r\n";
    try {
        CTcpSocket::Send(text.data(), static_cast<int>(text.size()));
    } catch (const std::exception&) {
        // Credentials never go into an error text.
        m_error = std::string(shownAs ? shownAs : command.c_str()) + " send to remote host error";
        return false;
    }
    std::string reply;
    if (ReadReply(reply))
        return true;
    if (m_error != "receive host response failed" || !reply.empty())
        m_error = reply.empty() ? "denied this connection" : ReplyText(reply);
    return false;
}

bool CSmtpClient::SendText(const std::string& command) {
    std::string text = command.substr(0, MaxLine - 2) + "\r\n";
    try {
        CTcpSocket::Send(text.data(), static_cast<int>(text.size()));
    } catch (const std::exception&) {
        if (m_error.empty())
            m_error = command + " send to remote host failed";
        return false;
    }
    return true;
}

bool CSmtpClient::SendHelo() {
    if (heloName.empty())
        heloName = PlaceholderHelo;
    return SendCommand("HELO " + heloName);
}

bool CSmtpClient::SendEhlo(std::string& reply) {
    if (heloName.empty())
        heloName = PlaceholderHelo;
    if (!SendText("EHLO " + heloName))
        return false;
    std::string text;
    if (ReadReply(text)) {
        reply = text;
        return true;
    }
    if (!text.empty())
        m_error = ReplyText(text);
    return false;
}

bool CSmtpClient::SendData() {
    try {
        // Nothing but CR LF line ends leaves: a peer must see the end of the
        // data exactly where we do.
        std::string wire = ToWireLines(message);
        CTcpSocket::Write(wire.data(), static_cast<int>(wire.size()));
    } catch (const std::exception&) {
        m_error = "send message data failed";
        return false;
    }
    // The whole reply, also one of several lines: a line left unread would
    // be taken for the answer to the next message's first command.
    std::string reply;
    m_finalReply = true;
    m_replyTimeout = std::max(timeout, FinalReplyTimeout);
    bool taken = ReadReply(reply);
    m_replyTimeout = 0;
    m_finalReply = false;
    if (taken)
        return true;
    m_error = reply.empty() ? "receive host response failed(DATA command)" : ReplyText(reply);
    return false;
}

bool CSmtpClient::StartTls(bool verify) {
    // Plain text the server sent after its go-ahead is no reply of the
    // protected session: an attacker on the path could have put it there.
    m_input.clear();
    try {
        InitSsl(true);
        if (verify)
            VerifyPeer(host);
        SslConnect();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool CSmtpClient::Authenticate(const std::string& ehloReply) {
    std::string mechanisms;
    for (const auto& line : SplitString(ehloReply, "\n", true)) {
        size_t pos = line.find("AUTH ");
        if (pos == std::string::npos)
            pos = line.find("AUTH=");
        if (pos != std::string::npos) {
            mechanisms = line.substr(pos + 5);
            break;
        }
    }
    if (mechanisms.empty()) {
        m_error = "don't get response or needn't authentication";
        return false;
    }
    bool login = false;
    bool plain = false;
    auto words = SplitString(mechanisms, " ", true);
    for (const auto& word : words) {
        login = login || ToUpper(word.substr(0, 5)) == "LOGIN";
        plain = plain || ToUpper(word.substr(0, 5)) == "PLAIN";
    }
    if (login)
        return AuthLogin();
    if (plain)
        return AuthPlain();
    m_error = "server suports: ";
    for (const auto& word : words)
        m_error += ReplyText(word) + ";";
    m_error += ", but this client need LOGIN and PLAIN style";
    return false;
}

bool CSmtpClient::AuthLogin() {
    return SendCommand("AUTH LOGIN") && SendCommand(EncodeBase64(user), "AUTH LOGIN user name") &&
           SendCommand(EncodeBase64(password), "AUTH LOGIN password");
}

bool CSmtpClient::AuthPlain() {
    if (user.size() + password.size() > 510) {
        m_error = "user name and password too long for AUTH PLAIN";
        return false;
    }
    std::string block;
    block += '\0';
    block += user;
    block += '\0';
    block += password;
    return SendCommand("AUTH PLAIN") && SendCommand(EncodeBase64(block), "AUTH PLAIN credentials");
}

void CSmtpClient::Quit() {
    SendText("QUIT");
}

int CSmtpClient::Finish(bool quit) {
    if (quit)
        Quit();
    CloseConnection();
    return m_replyCode >= 500 ? 1 : -1;
}

// Connect, greeting, EHLO (HELO when the server does not know it), STARTTLS
// and AUTH: 0 when the session is ready for a message, else Send's result.
int CSmtpClient::OpenSession(bool startTlsMode) {
    bool tlsFromStart = !startTlsMode && useTls;
    switch (Connect(tlsFromStart)) {
    case 0:
        break;
    case 1:
        return -1;
    case 2:
        return Finish(false);
    default:
        return Finish(true);
    }
    // Credentials go only over TLS whose certificate and name were checked.
    bool needStartTls = !tlsFromStart && (authenticate || (startTlsMode && useTls));
    m_ehlo.clear();
    m_ehloDone = SendEhlo(m_ehlo);
    if (!m_ehloDone && authenticate)
        return Finish(true);
    if (m_ehloDone && needStartTls) {
        if (EhloOffers(m_ehlo, "STARTTLS")) {
            if (SendCommand("STARTTLS")) {
                if (!StartTls(authenticate)) {
                    m_error = TlsFailure;
                    return Finish(true);
                }
            } else if (authenticate) {
                return Finish(true);
            }
            if (!SendEhlo(m_ehlo))
                return Finish(true);
        } else if (authenticate) {
            m_error = "server does not offer STARTTLS, authentication is not sent over a plain connection";
            return Finish(true);
        }
    }
    if (authenticate) {
        if (!Authenticate(m_ehlo))
            return Finish(true);
    } else if (!m_ehloDone && !SendHelo()) {
        return Finish(true);
    }
    return 0;
}

int CSmtpClient::Transaction(bool startTlsMode) {
    m_error.clear();
    m_replyCode = 0; // a refused connection must not be classed by an earlier reply
    m_noAnswer = false;
    // A session kept from the last message: a peer that closed it or timed
    // it out meanwhile costs a new connection, not the message.
    if (m_open) {
        m_replyTimeout = ProbeTimeout;
        bool alive = SendCommand("RSET");
        m_replyTimeout = 0;
        if (!alive) {
            CloseConnection();
            m_error.clear();
            m_replyCode = 0;
        }
    }
    if (!m_open) {
        int opened = OpenSession(startTlsMode);
        if (opened != 0)
            return opened;
    }
    m_open = false;
    // An 8-bit body goes only to a server that takes it (RFC 6152).
    std::string body;
    if (HasEightBitBody(message)) {
        if (!m_ehloDone || !EhloOffers(m_ehlo, "8BITMIME")) {
            m_error = "the message has 8-bit data and the server does not accept it (no 8BITMIME)";
            return Finish(true);
        }
        body = " BODY=8BITMIME";
    }
    if (!SendCommand("MAIL FROM:<" + sender + ">" + body))
        return Finish(true);
    for (const auto& recipient : recipients)
        if (!SendCommand("RCPT TO:<" + recipient + ">"))
            return Finish(true);
    if (!SendCommand("DATA") || !SendData())
        return Finish(true);
    // Only a session with nothing unread can carry the next message.
    if (keepOpen && m_input.empty()) {
        m_open = true;
        return 0;
    }
    Quit();
    CloseConnection();
    return 0;
}

void CSmtpClient::Close() {
    if (m_open)
        Quit();
    CloseConnection();
}

int CSmtpClient::Send() {
    return Transaction(false);
}

int CSmtpClient::SendWithStartTls() {
    return Transaction(true);
}

bool CSmtpClient::SendEtrn(const std::string& domains) {
    m_error.clear();
    m_replyCode = 0;
    std::string failures;
    bool sent = false;
    int connected = Connect(false);
    if (connected == 1)
        return false;
    if (connected == 0) {
        std::string ehlo;
        if (!SendEhlo(ehlo)) {
            Quit();
        } else if (!EhloOffers(ehlo, "ETRN")) {
            m_error = "server not support ETRN";
            Quit();
        } else if (authenticate && !(IsSsl() || (EhloOffers(ehlo, "STARTTLS") && SendCommand("STARTTLS") &&
                                                 StartTls(true) && SendEhlo(ehlo)))) {
            if (m_error.empty())
                m_error = TlsFailure;
            Quit();
        } else if (authenticate && !Authenticate(ehlo)) {
            Quit();
        } else {
            for (const auto& domain : SplitString(domains, ";", true)) {
                sent = true;
                if (!SendCommand("ETRN " + domain))
                    failures += "ETRN " + domain + " response: " + m_error;
            }
            Quit();
        }
    } else if (connected == 3) {
        Quit();
    }
    CloseConnection();
    if (sent)
        m_error = failures;
    return m_error.empty();
}
