// The POP3 service on a mailbox of 10,000 messages: RETR throughput, and the
// time to log in and STAT (which scans the whole INBOX).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/accounts/passwords.h"
#include "common/processsettings.h"
#include "server/foundation/logging.h"
#include "server/host/listeners.h"
#include "server/imap/mailboxstore.h"

namespace fs = std::filesystem;

namespace {

constexpr int MessageCount = 10000;
constexpr size_t BodyLines = 60; // about 4.5 KB a message

class Server {
  public:
    Server() : m_folder(fs::temp_directory_path() / ("pop3bench_" + std::to_string(::getpid()))) {
        fs::create_directories(m_folder / "store" / "reader" / "INBOX");
        fs::create_directories(m_folder / "logs");
        SetProgramFolder(m_folder);
        SetStoreFolder(m_folder / "store");
        SetLogFolder(m_folder / "logs");
        SetPrimaryDomain("main.com");
        std::ofstream(m_folder / "domain.cfg", std::ios::binary)
            << "<database>\r\n<domain>\r\n<item>\r\n<domain>main.com</domain>\r\n<type>1</type>\r\n</"
               "item>\r\n"
               "</domain>\r\n</database>\r\n";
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
        m_messageSize = message.size();
        OpenLogFiles();

        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        m_port = ntohs(a.sin_port);
        ServiceSettings settings;
        settings.bindip = "127.0.0.1";
        settings.port = m_port;
        settings.timeout = 60;
        CreateListener(*FindListener("pop3"), settings);
    }
    ~Server() {
        CloseListener(*FindListener("pop3"));
        fs::remove_all(m_folder);
    }
    int Port() const { return m_port; }
    size_t MessageSize() const { return m_messageSize; }

  private:
    fs::path m_folder;
    int m_port = 0;
    size_t m_messageSize = 0;
};

Server& TheServer() {
    static Server server;
    return server;
}

class Client {
  public:
    explicit Client(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        Line();
    }
    ~Client() { ::close(m_fd); }
    void Send(const std::string& s) { ::send(m_fd, s.data(), s.size(), MSG_NOSIGNAL); }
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
    // Reads a multi-line reply; returns its size.
    size_t Multi() {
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

void BM_LoginAndStat(benchmark::State& state) {
    Server& server = TheServer();
    for (auto _ : state) {
        Client client(server.Port());
        // Each command waits for its reply, as mail clients do.
        client.Send("USER reader\r\n");
        client.Line();
        client.Send("PASS secret\r\n");
        std::string login = client.Line();
        client.Send("STAT\r\n");
        std::string stat = client.Line();
        client.Send("QUIT\r\n");
        client.Line();
        if (stat.find(std::to_string(MessageCount)) == std::string::npos)
            state.SkipWithError(("unexpected reply: " + login + stat).c_str());
    }
}
BENCHMARK(BM_LoginAndStat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_RetrAll(benchmark::State& state) {
    Server& server = TheServer();
    size_t bytes = 0;
    for (auto _ : state) {
        Client client(server.Port());
        client.Send("USER reader\r\n");
        client.Line();
        client.Send("PASS secret\r\n");
        client.Line();
        // Pipelined in batches so the loop measures the server, not round trips.
        constexpr int Batch = 100;
        for (int first = 1; first <= MessageCount; first += Batch) {
            std::string commands;
            for (int n = first; n < first + Batch && n <= MessageCount; ++n)
                commands += "RETR " + std::to_string(n) + "\r\n";
            client.Send(commands);
            for (int n = first; n < first + Batch && n <= MessageCount; ++n)
                bytes += client.Multi();
        }
        client.Send("QUIT\r\n");
        client.Line();
    }
    state.SetItemsProcessed(state.iterations() * MessageCount);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RetrAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
