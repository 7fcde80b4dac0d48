// Both POP3 services started through the host's listener table on loopback
// ports, in a program folder of their own, with a few accounts.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/processsettings.h"
#include "platform/process.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/host/listeners.h"
#include "server/mailstore/mailboxstore.h"
#include "server/mailstore/mailboxwriter.h"
#include "tests/common/netpeers.h"
#include "tests/common/tempfolder.h"

namespace pop3test {

namespace fs = std::filesystem;

using netpeers::FreePort;

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A plain client for the protocol's exact replies.
struct RawClient {
    int fd = -1;
    explicit RawClient(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~RawClient() { Drop(); }
    void Drop() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void Send(const std::string& s) {
        ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size());
    }
    std::string Line() {
        std::string out;
        char c;
        while (::recv(fd, &c, 1, 0) == 1) {
            out += c;
            if (c == '\n')
                break;
        }
        return out;
    }
    // A multi-line reply up to and including its end line.
    std::string Multi() {
        std::string out = Line();
        if (out.starts_with("-"))
            return out;
        while (!out.ends_with("\r\n.\r\n")) {
            std::string line = Line();
            if (line.empty())
                break;
            out += line;
        }
        return out;
    }
    std::string Ask(const std::string& command) {
        Send(command + "\r\n");
        return Line();
    }
    // True when the server has closed the connection.
    bool Closed() {
        char c;
        return ::recv(fd, &c, 1, 0) == 0;
    }
    void Login(const std::string& user, const std::string& password) {
        EXPECT_EQ(Line().substr(0, 3), "+OK");
        EXPECT_EQ(Ask("USER " + user), "+OK\r\n");
        EXPECT_EQ(Ask("PASS " + password).substr(0, 3), "+OK");
    }
};

class Pop3ServiceTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        Program = new TempFolder;
        const fs::path root = Program->Path();
        SetProgramFolder(root);
        SetStoreFolder(root / "store");
        SetLogFolder(root / "logs");
        fs::create_directories(root / "store");
        fs::create_directories(root / "logs");
        SetPrimaryDomain("main.com");
        Program->Write("domain.cfg",
                       "<database>\r\n<domain>\r\n<item>\r\n<domain>main.com</domain>\r\n"
                       "<type>1</type>\r\n</item>\r\n<item>\r\n<domain>other.com</domain>\r\n"
                       "<type>0</type>\r\n</item>\r\n</domain>\r\n<domainalias/>\r\n</database>\r\n");
        // Every password is "secret"; carol's is stored recoverably.
        std::string users = "<database>\r\n<user>\r\n";
        auto user = [&users](const char* name, const char* domain, const char* password, const char* extra) {
            users += std::string("<item>\r\n<name>") + name + "</name>\r\n<domain>" + domain +
                     "</domain>\r\n<password>" + password + "</password>\r\n" + extra + "</item>\r\n";
        };
        const char* md5 = "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69";
        user("alice", "", md5, "");
        user("carol", "", "{plain}c2VjcmV0", "");
        user("bob", "other.com", md5, "");
        user("dora", "", md5, "<accountstatus>1</accountstatus>\r\n");
        user("nopop", "", md5, "<pop3control>1</pop3control>\r\n");
        for (const char* name :
             {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9", "u10", "u11", "u12", "u13"})
            user(name, "", md5, "");
        users += "</user>\r\n<useralias/>\r\n</database>\r\n";
        Program->Write("userauth.cfg", users);
        Program->Write("mailgroup.cfg", "<database>\r\n<group/>\r\n</database>\r\n");
        OpenLogFiles();

        // A throw-away certificate for the TLS service.
        const fs::path cert = root / "server.crt", key = root / "server.key";
        pid_t pid = SpawnProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                  "-subj", "/CN=127.0.0.1", "-keyout", key.string(), "-out", cert.string()});
        ASSERT_EQ(WaitProgram(pid), 0);
        UpdateServerNames([&](ServerNames& names) {
            names.serverCertificateFile = cert;
            names.serverKeyFile = key;
            names.serviceBanner = "test.host Dorvex";
        });

        for (auto [record, port] : {std::pair{"pop3", &Port}, std::pair{"pop3ssl", &SecurePort}}) {
            ServiceSettings settings;
            settings.bindip = "127.0.0.1";
            settings.port = *port = FreePort();
            settings.timeout = 3;
            ASSERT_TRUE(CreateListener(*FindListener(record), settings)) << record;
        }
    }
    static void TearDownTestSuite() {
        CloseListener(*FindListener("pop3"));
        CloseListener(*FindListener("pop3ssl"));
        TerminateThreads(Pop3SessionThreads, std::chrono::seconds(10));
        TerminateThreads(SecurePop3SessionThreads, std::chrono::seconds(10));
        delete Program;
        Program = nullptr;
    }

  protected:
    static fs::path Mailbox(const std::string& name) { return Program->Path() / "store" / name; }
    static fs::path Inbox(const std::string& name) { return Mailbox(name) / "INBOX"; }

    // Puts a message, given with LF lines, into a mailbox the way delivery
    // does: CR LF lines, dot-stuffed, with the end line.
    static std::string Deliver(const std::string& mailbox, const std::string& text) {
        std::string wire;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            wire += (line.starts_with(".") ? "." : "") + line + "\r\n";
        wire += ".\r\n";
        fs::create_directories(Inbox(mailbox));
        auto name = StoreMessageFile(Inbox(mailbox), wire);
        EXPECT_TRUE(name);
        return name.value_or("");
    }
    static size_t MessageCount(const std::string& mailbox) {
        size_t n = 0;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(Inbox(mailbox), ec))
            n += e.path().filename().string()[0] != '.';
        return n;
    }

    // Runs a python3 script with the POP3 ports as arguments; its exit code
    // (0 = every check in it passed) and whatever it printed into `output`.
    static int RunPython(const std::string& script, std::string& output) {
        static int counter = 0;
        const fs::path file = Program->Path() / ("client" + std::to_string(++counter) + ".py");
        const fs::path out = file.string() + ".out";
        Program->Write(file.filename(),
                       "import sys, traceback\nsys.stdout = sys.stderr = open(sys.argv[3], 'w')\n"
                       "PORT, SPORT = int(sys.argv[1]), int(sys.argv[2])\ntry:\n" +
                           Indent(script) +
                           "except BaseException:\n    traceback.print_exc()\n    sys.stdout.flush()\n"
                           "    sys.exit(1)\n");
        pid_t pid = SpawnProgram({"/usr/bin/python3", file.string(), std::to_string(Port),
                                  std::to_string(SecurePort), out.string()});
        int code = WaitProgram(pid);
        output = ReadFile(out);
        return code;
    }
    static std::string Indent(const std::string& script) {
        std::string result;
        std::istringstream in(script);
        for (std::string line; std::getline(in, line);)
            result += "    " + line + "\n";
        return result;
    }
    static std::string Pop3LogText() { return ReadFile(Program->Path() / "logs" / "pop3.log"); }

    static inline TempFolder* Program = nullptr;
    static inline int Port = 0;
    static inline int SecurePort = 0;
};

} // namespace pop3test
