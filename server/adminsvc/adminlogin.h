// Login and logout of the admin protocol (modules 100 and 101).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/xmldoc.h"

// Who sent a request: taken from the session, checked against adminuser.cfg
// on every request.
struct AdminIdentity {
    std::string userName;
    int userType = 0; // 0 system administrator, 1 domain administrator
    std::vector<std::string> range;

    bool IsSystem() const { return userType == 0; }
    // An empty name stands for the primary domain.
    bool InRange(const std::string& domain) const;
};

// The administrator with this name, as adminuser.cfg holds it now.
bool LoadAdminIdentity(const std::string& userName, AdminIdentity& out);

// On success identity holds the user type and range markup of the reply and
// userName the name as stored.
bool CheckAdminCredentials(std::string& userName, const std::string& password, std::string& identity);
// Refuses unchecked, with the throttle text, while the address or the
// administrator has failed too often; counts failures and clears them on success.
bool AdminLogin(CXmlDoc& request, CXmlDoc& reply, const std::string& peerAddress);
// Seconds a login of this administrator from this address waits before it is
// checked, after earlier failures (right password or not).
std::int64_t AdminLoginDelay(const std::string& userName, const std::string& peerAddress);
bool AdminLogout(CXmlDoc& request, CXmlDoc& reply);
