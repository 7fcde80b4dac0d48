// The outgoing POP3 client of mail collection: one connection at a time to an
// outside POP3 server, plain or TLS from the first byte. Nothing is thrown to
// the caller; every failure leaves its reason in the error text.
#pragma once

#include <cstdint>
#include <string>

#include "common/tcpsocket.h"

enum class Pop3ResponseKind {
    Greeting,
    User,
    Pass,
    Quit,
    Dele,
    Listing,     // LIST
    ListingLine, // LIST n
    Message,     // RETR
    Header,      // TOP
    UidListing,  // UIDL
    UidLine,     // UIDL n
};

class CPop3Client : public CTcpSocket {
  public:
    // Command codes of Execute.
    enum { CmdRetr = 0, CmdTop = 1, CmdList = 2, CmdUidl = 3 };

    CPop3Client();
    // Closes a connection the caller left open.
    ~CPop3Client() override;
    CPop3Client(const CPop3Client&) = delete;
    CPop3Client& operator=(const CPop3Client&) = delete;

    // Seconds of every wait of the next connection (200 by default).
    void SetTimeout(int seconds) { m_timeoutSeconds = seconds; }
    // TLS from the first byte on the next connection.
    void SetUseSsl(bool useSsl) { m_useSsl = useSsl; }
    // With TLS, the server's certificate is checked against the system CA
    // store (SSL_CERT_FILE / SSL_CERT_DIR override it) and its name against
    // the host; an account may turn this off explicitly.
    void SetVerifyCertificate(bool verify) { m_verifyCertificate = verify; }
    // Largest LIST, UIDL, RETR or TOP data taken in, so an endless reply
    // cannot exhaust memory.
    void SetMaxDataSize(uint64_t bytes) { m_maxDataSize = bytes; }

    // host: a name or a dotted IPv4 address.
    bool Connect(const std::string& host, int port);
    bool Login(const std::string& user, const std::string& password);
    // LIST and UIDL data: the lines after the status line through the end
    // line (".\r\n"); LIST n and UIDL n: the rest of the status line after
    // "+OK" and its blanks, CR LF included; RETR and TOP: the message as sent
    // (dot-stuffed) through the terminating CR LF "." CR LF. "" on failure.
    std::string Execute(int code, int first, int second);
    bool Delete(int number);
    bool Quit();
    void Close();
    std::string GetErrorText() const { return m_errorText; }
    bool IsConnected() const { return m_connected; }

    // printf-style; the command is cut at 2048 bytes.
    bool SendCommand(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool ReadResponse(Pop3ResponseKind kind);

    bool Retrieve(int number);
    bool List(int number);
    bool Top(int number, int lines);
    bool Uidl(int number);

  private:
    std::string m_listingData;
    std::string m_messageData;
    std::string m_errorText;
    int m_timeoutSeconds = 200;
    bool m_connected = false;
    bool m_useSsl = false;
    bool m_verifyCertificate = true;
    uint64_t m_maxDataSize = uint64_t{512} << 20;
};
