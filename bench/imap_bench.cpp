// The IMAP4 service on a folder of 10,000 messages: logins per second, whole
// messages fetched per second, and the time SELECT takes (first sync, which
// gives every file its UID, and later ones).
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

std::string Message() {
    std::string message = "From: a@main.com\r\nTo: reader@main.com\r\nSubject: bench\r\n\r\n";
    for (size_t i = 0; i < BodyLines; ++i)
        message += "Line " + std::to_string(i) + " of a message body of ordinary text, seventy wide.\r\n";
    return message + ".\r\n";
}

class Server {
  public:
    Server() : m_folder(fs::temp_directory_path() / ("imapbench_" + std::to_string(::getpid()))) {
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
        const std::string message = Message();
        for (int i = 0; i < MessageCount; ++i)
            StoreMessageFile(m_folder / "store" / "reader" / "INBOX", message);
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
        CreateListener(*FindListener("imap4"), settings);
    }
    ~Server() {
        CloseListener(*FindListener("imap4"));
        fs::remove_all(m_folder);
    }
    int Port() const { return m_port; }
    const fs::path& Folder() const { return m_folder; }

  private:
    fs::path m_folder;
    int m_port = 0;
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
    // Sends a command and reads its reply up to the tagged line, literals included.
    std::string Command(const std::string& tag, const std::string& text) {
        std::string s = tag + " " + text + "\r\n";
        ::send(m_fd, s.data(), s.size(), MSG_NOSIGNAL);
        std::string reply;
        for (;;) {
            std::string line = Line();
            if (line.empty())
                return reply;
            reply += line;
            size_t open = line.rfind('{');
            if (line.size() > 3 && line.compare(line.size() - 3, 3, "}\r\n") == 0 &&
                open != std::string::npos)
                reply += Bytes(std::stoul(line.substr(open + 1)));
            if (line.compare(0, tag.size() + 1, tag + " ") == 0)
                return reply;
        }
    }

  private:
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
    std::string Bytes(size_t count) {
        while (m_buffer.size() < count)
            if (!Fill())
                return {};
        std::string bytes = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        return bytes;
    }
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

void Check(benchmark::State& state, const std::string& reply, const std::string& expected) {
    if (reply.find(expected) == std::string::npos)
        state.SkipWithError(("unexpected reply: " + reply.substr(0, 200)).c_str());
}

void BM_FirstSelect(benchmark::State& state) {
    Server& server = TheServer();
    for (auto _ : state) {
        Client client(server.Port());
        Check(state, client.Command("a", "LOGIN reader secret"), "a OK");
        Check(state, client.Command("b", "SELECT INBOX"), "* " + std::to_string(MessageCount) + " EXISTS");
    }
}
// Once: the first SELECT renames every file with its UID.
BENCHMARK(BM_FirstSelect)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Select(benchmark::State& state) {
    Server& server = TheServer();
    Client client(server.Port());
    Check(state, client.Command("a", "LOGIN reader secret"), "a OK");
    for (auto _ : state)
        Check(state, client.Command("b", "SELECT INBOX"), "* " + std::to_string(MessageCount) + " EXISTS");
}
BENCHMARK(BM_Select)->Unit(benchmark::kMillisecond);

void BM_Login(benchmark::State& state) {
    Server& server = TheServer();
    for (auto _ : state) {
        Client client(server.Port());
        Check(state, client.Command("a", "LOGIN reader secret"), "a OK LOGIN");
        client.Command("b", "LOGOUT");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Login)->UseRealTime();

void BM_FetchWholeMessage(benchmark::State& state) {
    Server& server = TheServer();
    Client client(server.Port());
    Check(state, client.Command("a", "LOGIN reader secret"), "a OK");
    Check(state, client.Command("b", "SELECT INBOX"), "OK");
    int uid = 0;
    for (auto _ : state) {
        uid = uid % MessageCount + 1;
        Check(state, client.Command("c", "UID FETCH " + std::to_string(uid) + " BODY.PEEK[]"), "c OK FETCH");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FetchWholeMessage)->UseRealTime();

} // namespace
