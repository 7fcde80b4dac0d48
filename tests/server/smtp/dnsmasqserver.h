// Debian's dnsmasq on a free loopback port, serving the records given as
// its options (for example "--mx-host=..."); only local zones, no upstream.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "server/smtp/dnsmessage.h"
#include "tests/server/smtp/dnstestserver.h"

class DnsmasqServer {
  public:
    // probeName must be one of the served A records.
    DnsmasqServer(const std::vector<std::string>& records, const std::string& probeName) {
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(s);
        int port = ntohs(addr.sin_port);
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
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    pid_t m_pid = 0;
    bool m_ready = false;
    std::string m_address;
};
