#include "server/pop3/pop3client.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <strings.h>

#include "common/netinfo.h"
#include "common/stringexception.h"

namespace {

struct ResponseTraits {
    const char* errorText;
    bool hasData;
    bool lineData; // the data is the rest of the status line
};

ResponseTraits TraitsOf(Pop3ResponseKind kind) {
    switch (kind) {
    case Pop3ResponseKind::Greeting:
        return {"Bad Connection", false, false};
    case Pop3ResponseKind::User:
        return {"Bad User Name", false, false};
    case Pop3ResponseKind::Pass:
        return {"Bad Password", false, false};
    case Pop3ResponseKind::Quit:
        return {"Error occured during QUIT", false, false};
    case Pop3ResponseKind::Dele:
        return {"Error occured during DELE", false, false};
    case Pop3ResponseKind::Listing:
        return {"Error occured during LIST", true, false};
    case Pop3ResponseKind::ListingLine:
        return {"Error occured during LIST", true, true};
    case Pop3ResponseKind::Message:
        return {"Error occured during RETR", true, false};
    case Pop3ResponseKind::Header:
        return {"Error occured during TOP", true, false};
    case Pop3ResponseKind::UidListing:
        return {"Error occured during TOP", true, false};
    case Pop3ResponseKind::UidLine:
        return {"Error occured during TOP", true, true};
    }
    return {"", false, false};
}

// A multi-line reply ends with a line holding a single "." only; a line
// ending in "." (a UID such as "abc.") or a stuffed ".." line does not end it.
bool EndsMultiLine(const std::string& data) {
    return data == ".\r\n" || data.ends_with("\r\n.\r\n");
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

} // namespace

CPop3Client::CPop3Client() = default;

CPop3Client::~CPop3Client() {
    if (IsOpen())
        CloseQuietly();
}

bool CPop3Client::Connect(const std::string& host, int port) {
    m_connected = false;
    sockaddr_in target{};
    if (!ResolveIPv4Address(host, port, target)) {
        m_errorText = "connect remote host error (" + host + " : " + std::to_string(port) + ")";
        return false;
    }
    char dotted[INET_ADDRSTRLEN] = "127.0.0.1";
    ::inet_ntop(AF_INET, &target.sin_addr, dotted, sizeof dotted);
    const std::string where =
        "connect remote host error (" + std::string(dotted) + " : " + std::to_string(port) + ")";
    if (IsOpen())
        CloseQuietly();
    try {
        Create(SOCK_STREAM, m_timeoutSeconds, false);
        if (m_useSsl) {
            InitSsl(true);
            if (m_verifyCertificate)
                VerifyPeer(host);
        }
        CTcpSocket::Connect(target);
    } catch (const CStringException& e) {
        // A refused certificate says why, not only that the connection failed.
        const std::string& refused = GetVerifyFailure();
        m_errorText = "(" + std::string(e.what()) + (refused.empty() ? "" : ": " + refused) + ") " + where;
        return false;
    } catch (...) {
        m_errorText = where;
        return false;
    }
    if (!ReadResponse(Pop3ResponseKind::Greeting))
        return false;
    m_connected = true;
    return true;
}

bool CPop3Client::Login(const std::string& user, const std::string& password) {
    // Credentials for a TLS account go out only over a finished handshake.
    if (m_useSsl && !m_connected)
        return false;
    // A line break would end the command early and send the rest as a
    // command of its own.
    if (HasLineBreak(user)) {
        m_errorText = TraitsOf(Pop3ResponseKind::User).errorText;
        return false;
    }
    if (HasLineBreak(password)) {
        m_errorText = TraitsOf(Pop3ResponseKind::Pass).errorText;
        return false;
    }
    SendCommand("USER %s\r\n", user.c_str());
    if (!ReadResponse(Pop3ResponseKind::User))
        return false;
    SendCommand("PASS %s\r\n", password.c_str());
    return ReadResponse(Pop3ResponseKind::Pass);
}

std::string CPop3Client::Execute(int code, int first, int second) {
    switch (code) {
    case CmdRetr:
        return Retrieve(first) ? m_messageData : std::string();
    case CmdTop:
        return Top(first, second) ? m_messageData : std::string();
    case CmdList:
        return List(0) ? m_listingData : std::string();
    case CmdUidl:
        return Uidl(first) ? m_listingData : std::string();
    default:
        return std::string();
    }
}

bool CPop3Client::Retrieve(int number) {
    SendCommand("RETR %d\r\n", number);
    return ReadResponse(Pop3ResponseKind::Message);
}

bool CPop3Client::List(int number) {
    if (number == 0) {
        SendCommand("LIST\r\n");
        return ReadResponse(Pop3ResponseKind::Listing);
    }
    SendCommand("LIST %d\r\n", number);
    return ReadResponse(Pop3ResponseKind::ListingLine);
}

bool CPop3Client::Top(int number, int lines) {
    SendCommand("TOP %d %d\r\n", number, lines);
    return ReadResponse(Pop3ResponseKind::Header);
}

bool CPop3Client::Uidl(int number) {
    if (number == 0) {
        SendCommand("UIDL\r\n");
        return ReadResponse(Pop3ResponseKind::UidListing);
    }
    SendCommand("UIDL %d\r\n", number);
    return ReadResponse(Pop3ResponseKind::UidLine);
}

bool CPop3Client::Delete(int number) {
    SendCommand("DELE %d\r\n", number);
    return ReadResponse(Pop3ResponseKind::Dele);
}

bool CPop3Client::Quit() {
    SendCommand("QUIT\r\n");
    if (!ReadResponse(Pop3ResponseKind::Quit))
        return false;
    m_connected = false;
    return true;
}

void CPop3Client::Close() {
    try {
        CTcpSocket::Close();
    } catch (...) {
    }
}

bool CPop3Client::SendCommand(const char* format, ...) {
    char buffer[2049] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    try {
        const std::string_view command(buffer);
        Write(command.data(), static_cast<int>(command.size()));
        return true;
    } catch (...) {
        m_errorText = "send command exception";
        return false;
    }
}

bool CPop3Client::ReadResponse(Pop3ResponseKind kind) {
    const ResponseTraits traits = TraitsOf(kind);
    std::string line;
    try {
        char c = 0;
        while (line.size() < 65536) {
            if (Receive(&c, 1) != 1)
                throw CStringException("closed");
            line.push_back(c);
            if (c == '\n')
                break;
        }
    } catch (...) {
        m_errorText = "check response receive exception";
        return false;
    }
    if (line.size() < 3 || ::strncasecmp(line.c_str(), "+OK", 3) != 0) {
        m_errorText = traits.errorText;
        return false;
    }
    if (!traits.hasData)
        return true;

    std::string& data = (kind == Pop3ResponseKind::Message || kind == Pop3ResponseKind::Header)
                            ? m_messageData
                            : m_listingData;
    data.clear();
    if (traits.lineData) {
        size_t start = 3;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        data = line.substr(start);
    }
    auto complete = [&] { return traits.lineData ? data.ends_with('\n') : EndsMultiLine(data); };
    try {
        char block[65536];
        while (!complete()) {
            if (data.size() > m_maxDataSize)
                throw CStringException("too much data");
            int got = Receive(block, sizeof block);
            // The server closed before the end: what came is not the whole
            // reply, so it is not handed on as if it were.
            if (got <= 0)
                throw CStringException("closed");
            data.append(block, static_cast<size_t>(got));
        }
    } catch (...) {
        data.clear();
        m_errorText = "receive data exception";
        return false;
    }
    return true;
}
