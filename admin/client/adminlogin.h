#pragma once

// The login (request 100) and logout (101) of one connection.

#include <chrono>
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
// Sent on a thread of its own, so that a closing window is not held by a server that is slow
// or gone; the session ends when the server has answered, or by its time-out. A server whose
// certificate changed since this connection trusted it never gets the session key.
void AdminLogout(const std::string& host, int port, const std::string& cryptKey);
// Waits until every logout sent has been answered or has given up; false when the limit
// passed first. The program waits before it ends, and so does a test that checks the logout.
bool WaitForAdminLogouts(std::chrono::milliseconds limit);
