// What the POP3 and IMAP4 benchmarks share: a program folder whose one
// account holds 10,000 messages, the real service listening on loopback, and
// a blocking client that reads lines and counted bytes.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/accounts/passwords.h"
#include "common/processsettings.h"
#include "server/foundation/logging.h"
#include "server/host/listeners.h"
#include "server/mailstore/mailboxstore.h"
#include "server/mailstore/mailboxwriter.h"
#include "tests/common/netpeers.h"

namespace mailboxbench {

constexpr int MessageCount = 10000;
constexpr size_t BodyLines = 60; // about 4.5 KB a message

// The account "reader" (password "secret") of main.com with MessageCount
// messages in its INBOX, served by the named service.
class CBenchServer {
  public:
    explicit CBenchServer(const char* service)
        : m_service(service), m_folder(std::filesystem::temp_directory_path() /
                                       (std::string(service) + "bench_" + std::to_string(::getpid()))) {
        namespace fs = std::filesystem;
        fs::create_directories(m_folder / "store" / "reader" / "INBOX");
        fs::create_directories(m_folder / "logs");
        SetProgramFolder(m_folder);
        SetStoreFolder(m_folder / "store");
        SetLogFolder(m_folder / "logs");
        SetPrimaryDomain("main.com");
        std::ofstream(m_folder / "domain.cfg", std::ios::binary)
            << "<database>\r\n<domain>\r\n<item>\r\n<domain>main.com</domain>\r\n<type>1</type>\r\n</"
               "item>\r\n</domain>\r\n</database>\r\n";
        std::ofstream(m_folder / "userauth.cfg", std::ios::binary)
            << "<database>\r\n<user>\r\n<item>\r\n<name>reader</name>\r\n<domain></domain>\r\n<password>"
            << EncodePassword("secret", PasswordSchemeMd5)
            << "</password>\r\n</item>\r\n</user>\r\n</database>\r\n";
        std::ofstream(m_folder / "mailgroup.cfg", std::ios::binary)
            << "<database>\r\n<group/>\r\n</database>\r\n";
        std::string message = "From: a@main.com\r\nTo: reader@main.com\r\nSubject: bench\r\n\r\n";
        for (size_t i = 0; i < BodyLines; ++i)
            message += "Line " + std::to_string(i) + " of a message body of ordinary text, seventy wide.\r\n";
        message += ".\r\n";
        for (int i = 0; i < MessageCount; ++i)
            StoreMessageFile(m_folder / "store" / "reader" / "INBOX", message);
        OpenLogFiles();

        m_port = netpeers::FreePort();
        ServiceSettings settings;
        settings.bindip = "127.0.0.1";
        settings.port = m_port;
        settings.timeout = 60;
        CreateListener(*FindListener(m_service), settings);
    }
    ~CBenchServer() {
        CloseListener(*FindListener(m_service));
        std::filesystem::remove_all(m_folder);
    }
    CBenchServer(const CBenchServer&) = delete;
    CBenchServer& operator=(const CBenchServer&) = delete;
    int Port() const { return m_port; }

  private:
    const char* m_service;
    std::filesystem::path m_folder;
    int m_port = 0;
};

class CBenchClient {
  public:
    // Connected, with the greeting read.
    explicit CBenchClient(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = netpeers::Loopback(static_cast<unsigned short>(port));
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        Line();
    }
    ~CBenchClient() { ::close(m_fd); }
    CBenchClient(const CBenchClient&) = delete;
    CBenchClient& operator=(const CBenchClient&) = delete;

    void Send(const std::string& s) { ::send(m_fd, s.data(), s.size(), MSG_NOSIGNAL); }
    // One line with its end; "" when the server closed.
    std::string Line() {
        for (;;) {
            size_t lf = m_buffer.find('\n');
            if (lf != std::string::npos) {
                std::string line = m_buffer.substr(0, lf + 1);
                m_buffer.erase(0, lf + 1);
                return line;
            }
            if (!Fill())
                return {};
        }
    }
    // The next count bytes; "" when the server closed first.
    std::string Bytes(size_t count) {
        while (m_buffer.size() < count)
            if (!Fill())
                return {};
        std::string bytes = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        return bytes;
    }
    // Skips up to and including the next CR LF "." CR LF; its size, 0 when the server closed first.
    size_t SkipPastTerminator() {
        size_t end;
        while ((end = m_buffer.find("\r\n.\r\n")) == std::string::npos)
            if (!Fill())
                return 0;
        m_buffer.erase(0, end + 5);
        return end + 5;
    }

  private:
    bool Fill() {
        char chunk[65536];
        ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int m_fd;
    std::string m_buffer;
};

} // namespace mailboxbench
