// The message of SASL PLAIN (RFC 4616), as SMTP and POP3 AUTH take it:
// authorization identity, NUL, login name, NUL, password, in base64.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/accounts/authenticate.h"
#include "common/accounts/passwords.h"

// The longest message whose fields are within the limits (an authorization
// identity as long as the login name) and its base64 text: a longer text is
// refused as too long.
inline constexpr std::size_t MaxSaslPlainMessage =
    MaxLoginNameLength + 1 + MaxLoginNameLength + 1 + MaxPasswordLength;
inline constexpr std::size_t MaxSaslPlainText = (MaxSaslPlainMessage + 2) / 3 * 4;

struct SaslPlainMessage {
    std::string authorization;
    std::string user;
    std::string password;
};

// False when the decoded text lacks a NUL, or its login name or password is
// longer than any account's: malformed. The password is all that follows the
// second NUL, a further NUL included, which the account check refuses.
bool DecodeSaslPlain(std::string_view base64, SaslPlainMessage& out);

// Whether the login acts as itself: no authorization identity, or its own
// login name ('#' standing for '@', any letter case). No login may act for
// another identity, so any other one is refused before the password is looked at.
bool ActsAsItself(const SaslPlainMessage& message);
