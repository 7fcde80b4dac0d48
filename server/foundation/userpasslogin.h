// The USER/PASS login that FTP, POP3 and VEXO share: the state and the two
// steps. Each protocol keeps its own replies and its own check of the
// password.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CUserPassLogin {
  protected:
    enum class PassStep { Taken, NeedUser, Empty };

    // USER: forgets an earlier name and keeps this one whole (the account
    // check refuses one longer than any account's). False for an empty name.
    bool TakeUser(std::string_view name);
    // PASS: after USER, keeps the whole password for the protocol's check,
    // which refuses one over its limit. An earlier password is wiped in any case.
    PassStep TakePassword(std::string_view password);
    // Overwrites the password before it is dropped.
    void WipePassword();

    int m_loginState = 0; // 0 nothing, 1 name taken, 2 password taken, 3 logged in
    bool m_loggedIn = false;
    std::string m_userName;
    std::string m_password;
};
