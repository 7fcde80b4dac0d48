#include "server/dns/dnsmessage.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "common/digests.h"
#include "common/netinfo.h"
#include "common/stringexception.h"
#include "common/strutil.h"
#include "common/tcpsocket.h"

namespace {

constexpr int DnsTimeoutSeconds = 15;
constexpr size_t MaxUdpReply = 4096;

// Owner of one socket: closes it on every path.
struct SocketCloser {
    CTcpSocket& socket;
    ~SocketCloser() { socket.CloseQuietly(); }
};

// Splits "host[:port]" and resolves it to an IPv4 address.
bool ResolveServerAddress(const std::string& server, sockaddr_in& out) {
    std::string host = server;
    int port = 53;
    auto colon = server.rfind(':');
    if (colon != std::string::npos) {
        host = server.substr(0, colon);
        port = std::atoi(server.c_str() + colon + 1);
        if (port <= 0 || port > 65535)
            return false;
    }
    return !host.empty() && ResolveIPv4Address(host, port, out);
}

void ConnectDirect(CTcpSocket& socket, const sockaddr_in& target) {
    // DNS never goes through the SOCKS proxy of the mail connections.
    if (::connect(socket.GetHandle(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
        throw CStringException("Connect");
}

int SecondsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    return std::max<int>(1, static_cast<int>(left.count()));
}

} // namespace

bool CDnsMessage::Query(const std::string& server, const std::string& name, const std::string& type) {
    int typeNumber = DnsTypeFromName(type);
    sockaddr_in target{};
    if (typeNumber < 0 || !ResolveServerAddress(server, target))
        return false;
    header = DnsHeader();
    RandomBytes(&header.id, sizeof header.id); // unpredictable, against forged replies
    BuildQuery(name, static_cast<uint16_t>(typeNumber));
    const std::vector<uint8_t> query = packet.Data();
    std::vector<uint8_t> reply;
    try {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(DnsTimeoutSeconds);
        {
            // A connected socket takes datagrams from the server's address only.
            CTcpSocket udp;
            SocketCloser closer{udp};
            udp.Create(SOCK_DGRAM, DnsTimeoutSeconds, false);
            ConnectDirect(udp, target);
            udp.Send(query.data(), static_cast<int>(query.size()));
            std::vector<uint8_t> buffer(MaxUdpReply + 1);
            for (;;) {
                int n = udp.Receive(buffer.data(), static_cast<int>(buffer.size()), SecondsLeft(deadline));
                if (n <= 0 || static_cast<size_t>(n) > MaxUdpReply)
                    return false;
                if (MatchesQuestion(buffer.data(), static_cast<size_t>(n))) {
                    reply.assign(buffer.begin(), buffer.begin() + n);
                    break;
                }
                if (std::chrono::steady_clock::now() >= deadline)
                    return false;
            }
        }
        if (DnsGetUint16(reply.data() + 2) & DnsFlagTc) {
            // Truncated: ask again over TCP for the whole answer.
            CTcpSocket tcp;
            SocketCloser closer{tcp};
            tcp.Create(SOCK_STREAM, DnsTimeoutSeconds, false);
            ConnectDirect(tcp, target);
            std::vector<uint8_t> framed{static_cast<uint8_t>(query.size() >> 8),
                                        static_cast<uint8_t>(query.size())};
            framed.insert(framed.end(), query.begin(), query.end());
            tcp.Write(framed.data(), static_cast<int>(framed.size()));
            auto readExactly = [&](uint8_t* into, size_t count) {
                for (size_t got = 0; got < count;) {
                    int n = tcp.Receive(into + got, static_cast<int>(count - got), SecondsLeft(deadline));
                    if (n <= 0)
                        return false;
                    got += static_cast<size_t>(n);
                }
                return true;
            };
            uint8_t prefix[2];
            if (!readExactly(prefix, 2))
                return false;
            reply.assign(DnsGetUint16(prefix), 0);
            if (!readExactly(reply.data(), reply.size()) || !MatchesQuestion(reply.data(), reply.size()))
                return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return ParseReply(reply.data(), reply.size());
}

// ---- resolution ----

bool ResolveRecursive(const std::string& server, const std::string& name, const std::string& type,
                      DnsRecordList& answers, DnsRecordList& additionalA, std::vector<std::string>& asked,
                      int& depth) {
    if (server.empty() || name.empty())
        return false;
    if (depth <= 0)
        return true;
    --depth;
    CDnsMessage message;
    if (!message.Query(server, name, type))
        return false;
    int rcode = message.header.Rcode();
    if (rcode == 3)
        return true;
    if (rcode != 0)
        return false;
    if (!message.answers.empty()) {
        for (const auto& record : message.answers)
            answers.push_back(CloneDnsRecord(*record));
        for (const auto& record : message.additional)
            if (record->type == DnsTypeA)
                additionalA.push_back(CloneDnsRecord(*record));
        return true;
    }
    if (message.header.flags & DnsFlagAa)
        return true;
    for (const auto& record : message.authority) {
        if (record->type != DnsTypeNs)
            continue;
        const std::string& host = static_cast<const CDnsNameRecord&>(*record).host;
        bool seen = std::any_of(asked.begin(), asked.end(),
                                [&](const std::string& s) { return ToLower(s) == ToLower(host); });
        if (seen)
            continue;
        asked.push_back(host);
        if (ResolveRecursive(host, name, type, answers, additionalA, asked, depth))
            return true;
    }
    return true;
}
