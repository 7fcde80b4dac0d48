// Debian's dnsmasq on a free loopback port, serving the records given as
// its options (for example "--mx-host=..."); only local zones, no upstream.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "server/dns/dnsmessage.h"
#include "tests/server/dns/dnstestserver.h"

class DnsmasqServer {
  public:
    // probeName must be one of the served A records.
    DnsmasqServer(const std::vector<std::string>& records, const std::string& probeName) {
        // A port found free can be taken by another test before dnsmasq binds
        // it (for UDP or TCP, which dnsmasq also opens): it then exits at once,
        // and a fresh port is tried.
        for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
            int port = FreeUdpAndTcpPort();
            m_address = "127.0.0.1:" + std::to_string(port);
            std::vector<std::string> argv{"dnsmasq",
                                          "-k",
                                          "--conf-file=/dev/null",
                                          "--port=" + std::to_string(port),
                                          "--listen-address=127.0.0.1",
                                          "--bind-interfaces",
                                          "--no-resolv",
                                          "--no-hosts",
                                          "--pid-file=",
                                          "--user=root",
                                          "--local-ttl=600"};
            argv.insert(argv.end(), records.begin(), records.end());
            m_pid = SpawnProgram(argv);
            for (int i = 0; m_pid > 0 && i < 100; ++i) {
                CDnsMessage probe;
                if (probe.Query(m_address, probeName, "A")) {
                    m_ready = true;
                    return;
                }
                int status = 0;
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = 0;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ~DnsmasqServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            WaitProgram(m_pid);
        }
    }
    DnsmasqServer(const DnsmasqServer&) = delete;
    DnsmasqServer& operator=(const DnsmasqServer&) = delete;

    bool Ready() const { return m_ready; }
    std::string Address() const { return m_address; }

  private:
    // A loopback port that was free for both UDP and TCP a moment ago.
    static int FreeUdpAndTcpPort() {
        for (;;) {
            int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            socklen_t len = sizeof addr;
            ::getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len);
            int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
            bool free = ::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(tcp);
            ::close(udp);
            if (free)
                return ntohs(addr.sin_port);
        }
    }

    pid_t m_pid = 0;
    bool m_ready = false;
    std::string m_address;
};
