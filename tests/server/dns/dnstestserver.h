// A scripted DNS server on 127.0.0.1 for the resolver tests: every query is
// handed to a function that returns the datagrams to send back. The same
// port also takes DNS over TCP.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Builds DNS packets for the tests.
struct PacketWriter {
    Bytes data;
    PacketWriter& U8(unsigned v) {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    PacketWriter& U16(unsigned v) { return U8(v >> 8).U8(v); }
    PacketWriter& U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
    PacketWriter& Raw(const Bytes& b) {
        data.insert(data.end(), b.begin(), b.end());
        return *this;
    }
    PacketWriter& Name(const std::string& name) {
        size_t start = 0;
        while (start < name.size()) {
            size_t dot = name.find('.', start);
            if (dot == std::string::npos)
                dot = name.size();
            U8(static_cast<unsigned>(dot - start));
            data.insert(data.end(), name.begin() + static_cast<long>(start),
                        name.begin() + static_cast<long>(dot));
            start = dot + 1;
        }
        return U8(0);
    }
    PacketWriter& Header(unsigned id, unsigned flags, unsigned qd, unsigned an, unsigned ns, unsigned ar) {
        return U16(id).U16(flags).U16(qd).U16(an).U16(ns).U16(ar);
    }
    // Record header with the data length filled in by the callback's size.
    PacketWriter& Record(const std::string& owner, unsigned type, uint32_t ttl,
                         const std::function<void(PacketWriter&)>& rdata) {
        Name(owner).U16(type).U16(1).U32(ttl);
        PacketWriter body;
        rdata(body);
        return U16(static_cast<unsigned>(body.data.size())).Raw(body.data);
    }
};

// The parts of a query the scripts look at.
struct DnsQuery {
    Bytes raw;
    unsigned id = 0;
    Bytes question; // name, type and class as sent
    std::string name;
    unsigned type = 0;
    bool tcp = false;
};

class DnsTestServer {
  public:
    using Script = std::function<std::vector<Bytes>(const DnsQuery&)>;

    explicit DnsTestServer(Script script) : m_script(std::move(script)) {
        // The port the system gives the datagram socket may be taken for TCP by another
        // program's connection: then both take another one.
        for (;;) {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            m_udp = ::socket(AF_INET, SOCK_DGRAM, 0);
            ::bind(m_udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            socklen_t len = sizeof addr;
            ::getsockname(m_udp, reinterpret_cast<sockaddr*>(&addr), &len);
            m_port = ntohs(addr.sin_port);
            m_tcp = ::socket(AF_INET, SOCK_STREAM, 0);
            int on = 1;
            ::setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (::bind(m_tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(m_tcp, 4) == 0)
                break;
            ::close(m_udp);
            ::close(m_tcp);
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~DnsTestServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_udp);
        ::close(m_tcp);
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }
    int QueryCount() const { return m_queries; }
    int TcpQueryCount() const { return m_tcpQueries; }

    // A reply to query q: same id and question, then the writer's sections.
    static PacketWriter Reply(const DnsQuery& q, unsigned flags, unsigned an, unsigned ns, unsigned ar) {
        PacketWriter w;
        w.Header(q.id, 0x8000 | flags, 1, an, ns, ar).Raw(q.question);
        return w;
    }

  private:
    static DnsQuery Decode(const Bytes& raw) {
        DnsQuery q;
        q.raw = raw;
        if (raw.size() < 12)
            return q;
        q.id = (raw[0] << 8) | raw[1];
        size_t pos = 12;
        while (pos < raw.size() && raw[pos] != 0) {
            if (!q.name.empty())
                q.name += '.';
            q.name.append(raw.begin() + static_cast<long>(pos) + 1,
                          raw.begin() + static_cast<long>(std::min(raw.size(), pos + 1 + raw[pos])));
            pos += 1 + raw[pos];
        }
        pos += 1;
        if (pos + 4 <= raw.size()) {
            q.type = (raw[pos] << 8) | raw[pos + 1];
            q.question.assign(raw.begin() + 12, raw.begin() + static_cast<long>(pos) + 4);
        }
        return q;
    }

    void Run() {
        while (!m_stop) {
            pollfd fds[2] = {{m_udp, POLLIN, 0}, {m_tcp, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                Bytes buffer(65536);
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = ::recvfrom(m_udp, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &len);
                if (n <= 0)
                    continue;
                buffer.resize(static_cast<size_t>(n));
                ++m_queries;
                for (const auto& reply : m_script(Decode(buffer)))
                    ::sendto(m_udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
            if (fds[1].revents & POLLIN)
                ServeTcp();
        }
    }

    void ServeTcp() {
        int conn = ::accept(m_tcp, nullptr, nullptr);
        if (conn < 0)
            return;
        uint8_t prefix[2];
        if (::recv(conn, prefix, 2, MSG_WAITALL) == 2) {
            Bytes query((prefix[0] << 8) | prefix[1]);
            if (::recv(conn, query.data(), query.size(), MSG_WAITALL) == static_cast<ssize_t>(query.size())) {
                ++m_tcpQueries;
                DnsQuery q = Decode(query);
                q.tcp = true;
                for (const auto& reply : m_script(q)) {
                    uint8_t p[2] = {static_cast<uint8_t>(reply.size() >> 8),
                                    static_cast<uint8_t>(reply.size())};
                    ::send(conn, p, 2, MSG_NOSIGNAL);
                    ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
        }
        ::close(conn);
    }

    Script m_script;
    int m_udp = -1;
    int m_tcp = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::atomic<int> m_tcpQueries{0};
    std::thread m_thread;
};
