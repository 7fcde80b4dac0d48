#pragma once
// The NT account database: a file in smbpasswd format
//   name:uid:LM hash:NT hash:[flags]:LCT-time:
// Its path is the environment setting ZQ_NTACCOUNTS, else "smbpasswd" in the machine settings
// folder (ZQ_ETC, default /etc/zanthquorvel). Its domain name is ZQ_NTDOMAIN, else the upper-case
// short host name, as a Windows machine names its local accounts.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct NtAccount {
    std::string name;
    std::uint32_t uid = 0;
    std::optional<std::array<std::uint8_t, 16>> ntHash; // none when stored as "XXXX..." or missing
    std::string flags;                                  // the letters between "[" and "]"
    std::string fullname;                               // a further field after the flags, if any

    bool IsDisabled() const;      // flag "D"
    bool IsNormalAccount() const; // flag "U", or no flags at all
};

std::filesystem::path NtAccountDatabasePath();
std::string NtAccountDomainName();

// Reads the database; false when it cannot be read. Malformed lines and comments are skipped.
bool ReadNtAccounts(const std::filesystem::path& path, std::vector<NtAccount>& out);
// Finds an account by name (case-insensitive) in the configured database.
std::optional<NtAccount> FindNtAccount(std::string_view name);

// The NetUserEnum stand-in: the normal, enabled accounts of the database. The one local database
// stands for every server name. Returns 0 on success, or an errno value.
int NetUserEnum(std::string_view server, std::vector<NtAccount>& out);
