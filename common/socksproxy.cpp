#include "common/socksproxy.h"

#include "common/stringexception.h"
#include "common/tcpsocket.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex g_proxyLock;
SocksProxySettings g_proxy;

using Bytes = std::vector<std::uint8_t>;

// The proxy's IPv4 address: dotted form first, else the first answer of a lookup.
bool ResolveProxy(const SocksProxySettings& s, sockaddr_in& out) {
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(s.port);
    if (s.host.empty())
        return false;
    if (::inet_pton(AF_INET, s.host.c_str(), &out.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(s.host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

// Sends one request and reads exactly the reply's length, so that bytes the
// target sends right after the proxy's reply stay in the socket for the caller.
bool Exchange(CTcpSocket& sock, const Bytes& request, std::uint8_t* reply, int replyLength) {
    try {
        if (!request.empty())
            sock.Write(request.data(), static_cast<int>(request.size()));
        int got = 0;
        while (got < replyLength) {
            int n = sock.Receive(reply + got, replyLength - got);
            if (n <= 0)
                return false;
            got += n;
        }
        return true;
    } catch (const CStringException&) {
        return false;
    }
}

// Greeting and, when the proxy asks for it, the user name and password login.
bool Socks5Login(CTcpSocket& sock, const SocksProxySettings& s) {
    // "No authentication" always; user name and password only when we have them.
    const bool credentials = !s.user.empty() && !s.password.empty();
    std::uint8_t reply[2];
    if (!Exchange(sock, credentials ? Bytes{5, 2, 0, 2} : Bytes{5, 1, 0}, reply, 2))
        return false;
    if (reply[1] == 0)
        return true;
    if (reply[1] != 2 || !credentials)
        return false;
    Bytes login{1, static_cast<std::uint8_t>(s.user.size())};
    login.insert(login.end(), s.user.begin(), s.user.end());
    login.push_back(static_cast<std::uint8_t>(s.password.size()));
    login.insert(login.end(), s.password.begin(), s.password.end());
    bool ok = Exchange(sock, login, reply, 2) && reply[1] == 0;
    std::fill(login.begin(), login.end(), 0);
    return ok;
}

bool Socks5Connect(CTcpSocket& sock, const SocksProxySettings& s, const sockaddr_in& target) {
    if (!Socks5Login(sock, s))
        return false;
    Bytes request{5, 1, 0, 1};
    const auto* addr = reinterpret_cast<const std::uint8_t*>(&target.sin_addr);
    const auto* port = reinterpret_cast<const std::uint8_t*>(&target.sin_port);
    request.insert(request.end(), addr, addr + 4);
    request.insert(request.end(), port, port + 2);
    // Version, reply code, reserved, address type; then the bound address.
    std::uint8_t head[4];
    if (!Exchange(sock, request, head, 4) || head[1] != 0)
        return false;
    int rest;
    std::uint8_t buf[256 + 2];
    switch (head[3]) {
    case 1:
        rest = 4 + 2;
        break;
    case 4:
        rest = 16 + 2;
        break;
    case 3:
        if (!Exchange(sock, {}, buf, 1))
            return false;
        rest = buf[0] + 2;
        break;
    default:
        return false;
    }
    return Exchange(sock, {}, buf, rest);
}

bool Socks4Connect(CTcpSocket& sock, const sockaddr_in& target) {
    Bytes request{4, 1};
    const auto* port = reinterpret_cast<const std::uint8_t*>(&target.sin_port);
    const auto* addr = reinterpret_cast<const std::uint8_t*>(&target.sin_addr);
    request.insert(request.end(), port, port + 2);
    request.insert(request.end(), addr, addr + 4);
    request.push_back(0);
    std::uint8_t reply[8];
    return Exchange(sock, request, reply, 8) && reply[1] == 90;
}

} // namespace

void SetSocksProxy(bool enable, int versionFlag, const std::string& host, int port, const std::string& user,
                   const std::string& password) {
    SocksProxySettings s;
    s.enabled = enable;
    s.version = versionFlag != 0 ? 5 : 4;
    s.host = host.substr(0, 128);
    s.port = static_cast<unsigned short>(port & 0xFFFF);
    s.user = user.substr(0, 64);
    s.password = password.substr(0, 64);
    std::lock_guard<std::mutex> hold(g_proxyLock);
    g_proxy = std::move(s);
}

SocksProxySettings GetSocksProxy() {
    std::lock_guard<std::mutex> hold(g_proxyLock);
    return g_proxy;
}

void CTcpSocket::ConnectThroughProxy(const sockaddr_in& target) {
    SocksProxySettings s = GetSocksProxy();
    sockaddr_in proxy;
    if (!ResolveProxy(s, proxy))
        throw CStringException("create proxy socket error");
    if (::connect(m_handle, reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy) != 0)
        throw CStringException("connect proxy error");
    if (s.version == 5) {
        if (!Socks5Connect(*this, s, target))
            throw CStringException("proxy5 connect failure");
    } else if (!Socks4Connect(*this, target)) {
        throw CStringException("proxy reply failure");
    }
}

void CTcpSocket::ConnectToProxy() {
    SocksProxySettings s = GetSocksProxy();
    sockaddr_in proxy;
    if (!s.enabled || !ResolveProxy(s, proxy))
        throw CStringException("create proxy socket error");
    if (::connect(m_handle, reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy) != 0)
        throw CStringException("connect proxy");
    if (s.version == 5 && !Socks5Login(*this, s))
        throw CStringException("proxy5 not support method");
}
