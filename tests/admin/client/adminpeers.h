// Peers of the admin client's tests: a scripted TLS admin server, the real Dorvex in a
// program folder of its own, and a private key store per test process.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../common/netpeers.h"
#include "admin/client/adminlogin.h"
#include "admin/client/admintransport.h"
#include "common/digests.h"
#include "common/tcpsocket.h"
#include "common/xmldoc.h"
#include "platform/process.h"

namespace adminpeers {

// Each test process gets its own machine and user key stores.
class PrivateKeyStores : public ::testing::Environment {
  public:
    void SetUp() override {
        ::setenv("ZQ_ETC", (m_dir.Path() / "etc").c_str(), 1);
        ::setenv("HOME", (m_dir.Path() / "home").c_str(), 1);
        std::filesystem::create_directories(m_dir.Path() / "etc");
        std::filesystem::create_directories(m_dir.Path() / "home");
    }
    const std::filesystem::path& Path() const { return m_dir.Path(); }

  private:
    netpeers::TempDir m_dir;
};

inline unsigned short FreePort() {
    return static_cast<unsigned short>(netpeers::FreePort());
}

// A TLS server that answers each connection with the next scripted reply. A reply of
// nullopt holds the connection open without answering until the server stops.
class FakeAdminServer {
  public:
    explicit FakeAdminServer(const std::string& certificateName = "server") {
        netpeers::MakeCertificate(m_dir.Path(), certificateName);
        m_listener.Create(SOCK_STREAM, 10, true);
        m_listener.InitSsl(false, (m_dir.Path() / (certificateName + ".crt")).c_str(),
                           (m_dir.Path() / (certificateName + ".key")).c_str());
        m_listener.Bind(netpeers::Loopback(0));
        m_listener.Listen(8);
        sockaddr_in bound{};
        m_listener.GetSockName(bound);
        m_port = ntohs(bound.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeAdminServer() {
        m_stop = true;
        m_listener.Shutdown();
        m_thread.join();
        m_listener.CloseQuietly();
    }
    int Port() const { return m_port; }
    void Answer(std::optional<std::string> reply) {
        std::lock_guard hold(m_lock);
        m_replies.push_back(std::move(reply));
    }
    // The requests received so far, in order.
    std::vector<std::string> Requests() {
        std::lock_guard hold(m_lock);
        return m_requests;
    }
    size_t Connections() const { return m_connections; }

  private:
    void Serve() {
        while (!m_stop) {
            CTcpSocket connection;
            sockaddr_in peer{};
            try {
                if (!m_listener.Accept(connection, peer))
                    continue;
            } catch (...) {
                return;
            }
            ++m_connections;
            try {
                std::string request;
                char buffer[4096];
                while (request.find("</protocol>") == std::string::npos) {
                    int got = connection.Receive(buffer, sizeof buffer);
                    if (got <= 0)
                        break;
                    request.append(buffer, static_cast<size_t>(got));
                }
                if (request.empty()) { // a client that gave up after the handshake
                    connection.CloseQuietly();
                    continue;
                }
                std::optional<std::string> reply;
                {
                    std::lock_guard hold(m_lock);
                    m_requests.push_back(request);
                    if (!m_replies.empty()) {
                        reply = m_replies.front();
                        m_replies.pop_front();
                    }
                }
                if (reply) {
                    connection.Send(reply->data(), static_cast<int>(reply->size()));
                } else {
                    while (!m_stop) // silent: keeps the connection until the client gives up
                        if (connection.Receive(buffer, sizeof buffer, 1) == 0)
                            break;
                }
            } catch (...) {
            }
            connection.CloseQuietly();
        }
    }

    netpeers::TempDir m_dir;
    CTcpSocket m_listener;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_connections{0};
    std::mutex m_lock;
    std::deque<std::optional<std::string>> m_replies;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A program folder as the installation makes it, the step `make run` takes: the programs,
// dist/ (no file replaced), and the setup wizard's first run for the primary domain with the
// mailbox postmaster. The password the wizard printed for the administrator "admin".
inline std::string InstallProgramFolder(const std::filesystem::path& folder, const std::string& domain) {
    namespace fs = std::filesystem;
    for (const char* program : {"Dorvex", "Initializers"})
        fs::copy_file(fs::path(DORVEX_BIN_DIR) / program, folder / program);
    fs::copy(fs::path(DORVEX_SOURCE_DIR) / "dist", folder,
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    SpawnOptions options;
    options.environment = {"ZQ_LOCK_DIR=" + (folder / ".locks").string(),
                           "ZQ_ETC=" + (folder / ".etc").string()};
    options.workingFolder = folder.string();
    const fs::path log = folder / "wizard.log";
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.output = output;
    const pid_t pid = SpawnProgram({(folder / "Initializers").string(), "--batch", "--first-run", "--mailbox",
                                    "postmaster", "--domain", domain, "--random-password", "--no-tests"},
                                   options);
    const int status = pid > 0 ? WaitProgram(pid) : -1;
    ::close(output);
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (status != 0)
        throw std::runtime_error("the setup wizard failed: " + text);
    const std::string line = "The password of the administrator admin is ";
    const size_t at = text.find(line);
    if (at == std::string::npos)
        throw std::runtime_error("the setup wizard named no administrator: " + text);
    const size_t begin = at + line.size();
    return text.substr(begin, text.find_first_of("\r\n", begin) - begin);
}

// The real server: ./Dorvex /alone in an installed program folder (primary domain main.test)
// with only the admin service, and beside the built-in "admin" the administrators "root"
// (system) and "dom" (domain administrator of a.com).
class DorvexServer {
  public:
    static constexpr const char* kRootPassword = "r00t<pw>&";

    // alsoRun: services started beside the admin service, each on a port of its own.
    explicit DorvexServer(const std::vector<std::string>& alsoRun = {}) {
        namespace fs = std::filesystem;
        const fs::path folder = m_dir.Path();
        m_adminPassword = InstallProgramFolder(folder, "main.test");
        m_port = FreePort();
        m_ports["admin"] = m_port;
        for (const std::string& name : alsoRun)
            m_ports[name] = FreePort();
        std::string service = "<database>\r\n<service>\r\n";
        for (const char* name : {"admin", "smtp", "smtpssl", "pop3", "pop3ssl", "imap4", "imap4ssl", "ftp",
                                 "ftpssl", "http", "httpssl", "ldap", "vexo"}) {
            const int port = ServicePort(name);
            service += std::string("<") + name + ">\r\n<bindip>127.0.0.1</bindip>\r\n<port>" +
                       std::to_string(port) + "</port>\r\n<autorun>" + (port ? "1" : "0") +
                       "</autorun>\r\n</" + name + ">\r\n";
        }
        Write("service.cfg", service + "</service>\r\n</database>\r\n");
        AddItems("adminuser.cfg", "adminuser",
                 {"<item><username>root</username><password>{md5}" + Md5Hex(kRootPassword) +
                      "</password><usertype>0</usertype><adminrange></adminrange></item>",
                  "<item><username>dom</username><password>{md5}" + Md5Hex("dompw") +
                      "</password><usertype>1</usertype><adminrange>a.com</adminrange></item>"});
        AddItems("domain.cfg", "domain", {"<item><domain>a.com</domain><type>0</type></item>"});
        SpawnOptions options;
        options.environment = {"ZQ_LOCK_DIR=" + (folder / ".locks").string(),
                               "ZQ_ETC=" + (folder / ".etc").string()};
        m_log = ::open((folder / "output.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.output = m_log;
        m_pid = SpawnProgram({(folder / "Dorvex").string(), "/alone"}, options);
        for (const auto& [name, port] : m_ports)
            WaitForPort(name, port);
    }
    ~DorvexServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            WaitProgram(m_pid);
        }
        if (m_log >= 0)
            ::close(m_log);
    }
    int Port() const { return m_port; }
    // The port of a service that runs, 0 for one that does not.
    int ServicePort(const std::string& name) const {
        auto it = m_ports.find(name);
        return it == m_ports.end() ? 0 : it->second;
    }
    const std::filesystem::path& Folder() const { return m_dir.Path(); }
    void Write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories((m_dir.Path() / name).parent_path());
        std::ofstream(m_dir.Path() / name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(m_dir.Path() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Appends items to a table (database/<table>) of an installed .cfg file.
    void AddItems(const std::string& name, const std::string& table,
                  const std::vector<std::string>& items) const {
        CXmlDoc doc;
        doc.SetDoc(Read(name));
        doc.ResetPos();
        if (!doc.FindElem("database") || !doc.IntoElem() || !doc.FindElem(table))
            throw std::runtime_error(name + " has no table " + table);
        for (const std::string& item : items)
            doc.AddChildSubDoc(item);
        Write(name, doc.GetDoc());
    }
    // The password of the built-in administrator "admin" that the wizard printed.
    const std::string& AdminPassword() const { return m_adminPassword; }

  private:
    void WaitForPort(const std::string& name, int port) {
        for (int attempt = 0; attempt < 1200; ++attempt) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error("Dorvex ended: " + Read("output.log"));
            }
            CTcpSocket probe;
            probe.Create(SOCK_STREAM, 5, false);
            try {
                probe.Connect(netpeers::Loopback(static_cast<unsigned short>(port)));
                probe.CloseQuietly();
                return;
            } catch (...) {
                probe.CloseQuietly();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the " + name + " port did not open");
    }

    netpeers::TempDir m_dir;
    int m_port = 0;
    std::map<std::string, int> m_ports;
    std::string m_adminPassword;
    pid_t m_pid = -1;
    int m_log = -1;
};

// A test suite against one real server: the derived fixture starts it in its SetUpTestSuite,
// with the services and files it needs; each test sends the process's requests through host.
// One static serves every such suite of a program: gtest runs the suites one after the other.
class LiveServerTest : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { SetAdminRequestHost(&host); }
    void TearDown() override { SetAdminRequestHost(nullptr); }
    // Logs in; the requests go to that session from here on. The answer for the test to judge.
    AdminLoginResult Connect(const std::string& user, const std::string& password) {
        AdminLoginResult login = AdminLogin("127.0.0.1", server->Port(), user, password);
        host.Connection() = {"127.0.0.1", server->Port(), login.cryptKey};
        return login;
    }
    // Connect, stopping the test when the server refuses.
    void MustConnect(const std::string& user, const std::string& password) {
        const AdminLoginResult login = Connect(user, password);
        ASSERT_EQ(LoginDone, login.code) << login.text;
    }

    static inline DorvexServer* server = nullptr;
    CFixedAdminConnection host;
};

} // namespace adminpeers
