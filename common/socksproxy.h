// Process-wide SOCKS 4 / SOCKS 5 proxy used by CTcpSocket::Connect.
#pragma once

#include <string>

struct SocksProxySettings {
    bool enabled = false;
    int version = 4; // 4 or 5
    std::string host;
    unsigned short port = 0;
    std::string user;
    std::string password;
};

// Replaces the settings as a whole; versionFlag not 0 means SOCKS 5.
void SetSocksProxy(bool enable, int versionFlag, const std::string& host, int port, const std::string& user,
                   const std::string& password);
// A consistent snapshot, safe to take while another thread replaces them.
SocksProxySettings GetSocksProxy();
