// Process-wide state of the admin listener: access rules, the request
// counters and the lock that serves admin requests one at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct AdminCounters {
    std::uint32_t connections = 0;
    std::uint32_t refused = 0;
    std::uint32_t loginFailures = 0;
};

class CAdminServer {
  public:
    // The list is split at ";", empty pieces dropped.
    static void SetAccessRules(std::uint32_t maxConnections, int filterMode, const std::string& addressList);
    // Mode 0 or an empty list admits everyone; loopback is always admitted;
    // an entry ending in "." matches as a prefix. Mode 1 refuses the listed
    // addresses, any other mode admits only them.
    static bool IsClientAllowed(const std::string& address);
    static bool IsConnectionLimitReached();
    // Counts one more connection at work unless that passes the maximum.
    static bool EnterConnection();
    static void LeaveConnection();
    static std::uint32_t ActiveConnections();

    // Connections of one address still waiting for their request: at most
    // MaxUnreadPerAddress at once, so that silent clients of one address
    // cannot hold the service's threads. Loopback is not limited.
    static constexpr std::uint32_t MaxUnreadPerAddress = 8;
    static bool EnterUnread(const std::string& address);
    static void LeaveUnread(const std::string& address);

    static void CountConnection();
    static void CountRefused();
    static void CountLoginFailure();

    // Held while a request is checked and handled, so that handlers never run
    // at the same time; reading and writing the wire stay outside it.
    static std::mutex& RequestLock();
};

AdminCounters GetAdminCounters();
// The counters, and with reset set to 0 in the same lock hold.
AdminCounters CopyAdminCounters(bool reset);
void ResetAdminCounters();
