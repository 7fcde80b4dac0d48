#pragma once

// The login (request 100) and logout (101) of one connection.

#include <string>

struct AdminLoginResult {
    // 0 logged in; otherwise the message to show: 61451 no answer, 61408 no session key, or
    // the server's own refusal in text.
    int code = 0;
    std::string text;
    std::string cryptKey;
    int userType = 0; // 0 system administrator, 1 domain administrator
    std::string adminRange;
};

enum AdminLoginCode { LoginDone = 0, LoginNoReply = 61451, LoginNoSession = 61408, LoginRefused = 1 };

AdminLoginResult AdminLogin(const std::string& host, int port, const std::string& user,
                            const std::string& password);
// The reply is not looked at and is waited for about two seconds at most: a server that is
// gone ends the session by its time-out.
void AdminLogout(const std::string& host, int port, const std::string& cryptKey);
