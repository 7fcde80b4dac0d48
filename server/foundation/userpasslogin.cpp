#include "server/foundation/userpasslogin.h"

#include <algorithm>

bool CUserPassLogin::TakeUser(std::string_view name) {
    m_loginState = 0;
    m_userName.clear();
    if (name.empty())
        return false;
    m_userName = name;
    m_loginState = 1;
    return true;
}

CUserPassLogin::PassStep CUserPassLogin::TakePassword(std::string_view password) {
    WipePassword();
    if (m_loginState != 1)
        return PassStep::NeedUser;
    if (password.empty())
        return PassStep::Empty;
    m_password = password;
    m_loginState = 2;
    return PassStep::Taken;
}

void CUserPassLogin::WipePassword() {
    std::fill(m_password.begin(), m_password.end(), '\0');
    m_password.clear();
}
