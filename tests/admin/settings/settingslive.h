// The settings views' live tests: the tool's transport logged in to the real server.
#pragma once

#include <gtest/gtest.h>

#include "../client/adminpeers.h"
#include "admin/client/adminlogin.h"
#include "admin/client/admintransport.h"

namespace settingslive {

// Routes the process's requests to the server as its system administrator while it lives.
class RootSession {
  public:
    explicit RootSession(const adminpeers::DorvexServer& server) {
        SetAdminRequestHost(&host);
        const AdminLoginResult login =
            AdminLogin("127.0.0.1", server.Port(), "root", adminpeers::DorvexServer::kRootPassword);
        loggedIn = login.code == LoginDone;
        host.Connection() = {"127.0.0.1", server.Port(), login.cryptKey};
    }
    ~RootSession() { SetAdminRequestHost(nullptr); }
    RootSession(const RootSession&) = delete;
    RootSession& operator=(const RootSession&) = delete;
    CFixedAdminConnection host;
    bool loggedIn = false;
};

} // namespace settingslive
