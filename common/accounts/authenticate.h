#pragma once
// The one login check of the server.

#include <cstddef>
#include <string_view>

struct UserRecord;

// The longest login name of any account, a 64-character name at a 64-character domain: every
// login form of every service takes a name up to this length whole, and none takes a longer one.
inline constexpr std::size_t MaxLoginNameLength = 64 + 1 + 64;

// Results of AuthenticateAccount.
enum AuthenticateResult : int {
    AuthAccepted = 0,
    AuthAccountRefused = 1, // disabled or expired
    AuthServiceDisabled = 2,
    AuthFailed = -1, // unknown account, wrong password, failed NT check, null arguments
};

// Looks the account up by address (bare names and an empty domain part mean the primary domain;
// a name longer than MaxLoginNameLength, or holding a NUL, is no one's), refuses disabled and
// expired accounts and passwords over MaxPasswordLength or holding a NUL (both are taken whole:
// what stands before a NUL never logs in on its own),
// applies the per-service switch of `service` ("pop3", "imap", "ftp", "externalpop3",
// "chgpasswd", any letter case; other names and null apply none) and checks the password.
// NT-authenticated accounts pass when `ntAuthenticated` is set or the NT account database
// accepts the password. With `log`, the attempt of a known account is added to its mailbox's
// visit log with `peer` and `service`. `out` receives the record on success.
int AuthenticateAccount(std::string_view address, std::string_view password, const char* peer,
                        UserRecord* out, const char* service, bool log, bool ntAuthenticated);

// Whether the NT domain bound to `domain` (the primary domain when empty) accepts the name and
// password.
bool CheckNtAccountPassword(const char* name, const char* domain, const char* password);
