#pragma once
// Who calls a module, and the checks that keep an unknown caller out:
// administrator logins of adminuser.cfg, a throttle on failed password checks
// per account, the program folder from the key store and the admin log.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct DispCaller {
    enum Kind { Nobody, SystemAdmin, DomainAdmin };
    Kind kind = Nobody;
    std::string name;
    std::vector<std::string> range; // the domains of a domain administrator

    // A system administrator, or a domain administrator whose range holds the
    // domain (an empty domain is the primary domain).
    bool MayManageDomain(const std::string& domain) const;
};

// Checks an administrator login against adminuser.cfg of the program folder.
DispCaller CheckAdminLogin(const std::string& user, const std::string& password);

// Whether the last system administrator would remain after `name` goes.
bool IsLastSystemAdmin(const std::string& name);

// Failed password checks per account, counted by the server's login throttle:
// after MaxFailures failures in a row the account's checks fail without being
// made until BlockSeconds after the last failure. Process-wide, any thread.
namespace LoginThrottle {
inline constexpr int MaxFailures = 5;
inline constexpr int BlockSeconds = 60;
bool IsBlocked(std::string_view account);
void Failed(std::string_view account);
void Succeeded(std::string_view account);
} // namespace LoginThrottle

// The folder the value ProgPath of the server's key names, or an empty path
// when it is not set or names no folder.
std::filesystem::path RecordedProgramFolder();

// Why a login may be refused before any password is checked: "" when the
// program folder is recorded, else what is missing and how to record it.
std::string ProgramFolderProblem();

// The value ProgPath of the server's key, with a closing "/", or "" when it is
// not set. Sets the process's program, store and log folders and the primary
// domain from it; an empty value leaves them as they are.
std::string LoadProgramFolderFromKeyStore();

// One line in admin.log of the log folder.
void WriteAdminLog(std::string_view line);
